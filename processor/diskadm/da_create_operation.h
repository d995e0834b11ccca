// The operation that plans a new partition in a free region: an operation
// (recorded and run like every other) and the operation context of the
// page that edits the partition's size, the free space before and after
// it and its label. ChooseFileSystem opens the create context at the
// current selection and picks the first file-system type that fits.
#pragma once

#include "processor/diskadm/da_operation.h"
#include "processor/fs_manager.h"
#include "processor/operation_context.h"

namespace DaProcessor {

class CreateOperation : public virtual Operation {
    PROCESSOR_INTERFACE(CreateOperation, Processor::IID::DaCreate, Operation)
public:
    virtual bool ChooseFileSystem() = 0;
};

class Create : public OperationImpl,
               public Processor::OperationContextImpl,
               public virtual CreateOperation {
    PROCESSOR_IMPLEMENTS(CreateOperation, Operation, DaNativeBatch, Processor::BatchDummyInterface,
                         Processor::OperationContext)
public:
    // Indexes of the controls in the operation context.
    static constexpr uint32_t kSizeControl = 1;
    static constexpr uint32_t kSpaceBeforeControl = 2;
    static constexpr uint32_t kSpaceAfterControl = 3;
    static constexpr uint32_t kLabelControl = 4;

    // The chooser is neither counted nor freed: it outlives the operation.
    explicit Create(const FsManager* chooser);
    ~Create() override;

    // Tries the types from the chooser's default on, wrapping round; a pass
    // in which nothing fits turns a primary partition into a logical one
    // (and back) for the second pass. False when no type fits or the
    // partition structure cannot be locked.
    bool ChooseFileSystem() override;

private:
    const FsManager* chooser_;
};

}  // namespace DaProcessor
