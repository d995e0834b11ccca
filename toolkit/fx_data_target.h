// FXDataTarget: binds controls to one program variable. A control whose
// target it is gets the variable's value at every GUI update and writes the
// user's input back; option controls (ids 2 to 20002) each stand for the
// value id - 10002 and show checked when the variable holds it.
// FXDocument: a target holding a document's title, file name and modified
// flag, shown (with "*" when modified) in the controls that ask for them.
#pragma once

#include <cstdint>

#include "toolkit/fx_object.h"
#include "toolkit/fx_string.h"

class FXDataTarget : public FXObject {
    FXDECLARE(FXDataTarget)
public:
    enum Type : uint8_t {
        Unbound = 0,
        Int8 = 1,
        UInt8 = 2,
        Int16 = 3,
        UInt16 = 4,
        Int32 = 5,
        UInt32 = 6,
        Float = 7,
        Double = 8,
        String = 9,
    };
    enum : uint32_t { Value = 1, OptionFirst = 2, OptionZero = 10002, OptionLast = 20002 };

    explicit FXDataTarget(FXObject* target = nullptr, uint32_t id = 0) : target_(target), id_(id) {}

    // Binds the variable at data as the given type; a null data unbinds.
    void connect(void* data, Type type);
    void connect(int8_t& v) { connect(&v, Int8); }
    void connect(uint8_t& v) { connect(&v, UInt8); }
    void connect(int16_t& v) { connect(&v, Int16); }
    void connect(uint16_t& v) { connect(&v, UInt16); }
    void connect(int32_t& v) { connect(&v, Int32); }
    void connect(uint32_t& v) { connect(&v, UInt32); }
    void connect(float& v) { connect(&v, Float); }
    void connect(double& v) { connect(&v, Double); }
    void connect(FXString& v) { connect(&v, String); }
    void* getData() const { return data_; }
    Type getType() const { return type_; }
    void setTarget(FXObject* t) { target_ = t; }
    FXObject* getTarget() const { return target_; }
    void setSelector(uint32_t id) { id_ = id; }
    uint32_t getSelector() const { return id_; }

    int32_t onCmdValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdOption(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdOption(FXObject* sender, FXSelector sel, void* data);

private:
    void tell(FXSelector sel);
    int64_t asInteger() const;

    FXObject* target_ = nullptr;
    void* data_ = nullptr;
    uint32_t id_ = 0;
    Type type_ = Unbound;
};

class FXDocument : public FXObject {
    FXDECLARE(FXDocument)
public:
    enum : uint32_t { UpdateTitle = 10000, UpdateFilename = 10001 };

    FXDocument() = default;
    void setTitle(const FXString& text) { title_ = text; }
    const FXString& getTitle() const { return title_; }
    void setFilename(const FXString& text) { filename_ = text; }
    const FXString& getFilename() const { return filename_; }
    void setModified(bool modified) { modified_ = modified; }
    bool isModified() const { return modified_; }

    int32_t onUpdTitle(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdFilename(FXObject* sender, FXSelector sel, void* data);

private:
    int32_t show(FXObject* sender, const FXString& text);

    FXString title_, filename_;
    bool modified_ = false;
};
