#include "migrend/impl/driver_storage.h"

#include "migrend/impl/drivers.h"

namespace Migrend {
namespace {

class DriverStorageLocalImpl : public DriverStorage {
    PROCESSOR_IMPLEMENTS(DriverStorage)
public:
    explicit DriverStorageLocalImpl(std::shared_ptr<ri_dir> folder) : folder_(std::move(folder)) {}
    bool SetPath(const std::u16string&) override { return false; }
    const std::u16string& GetPath() override { return empty_; }
    bool SetUserName(const std::u16string&) override { return false; }
    const std::u16string& GetUserName() override { return empty_; }
    bool SetPassword(const std::u16string&) override { return false; }
    const std::u16string& GetPassword() override { return empty_; }
    ri_dir* GetDriverDir() override { return folder_.get(); }

private:
    std::shared_ptr<ri_dir> folder_;
    const std::u16string empty_;
};

}  // namespace

Processor::AutoRef<DriverStorage> CreateLocalDriverStorage(i_dir* folder) {
    if (!folder) return {};
    return Processor::AutoRef<DriverStorage>(new DriverStorageLocalImpl(ShareFolder(folder)));
}

}  // namespace Migrend
