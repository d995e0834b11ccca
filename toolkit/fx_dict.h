// FXDict maps text keys to data pointers: open addressing with double
// hashing, keys compared without regard to case. The traversal order is the
// order of the table slots, so the hash and the probing below decide, among
// other things, the order in which a settings file is written.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_object.h"
#include "toolkit/fx_string.h"

class FXDict : public FXObject {
    FXDECLARE(FXDict)
public:
    FXDict();
    ~FXDict() override;
    FXDict(const FXDict&) = delete;
    FXDict& operator=(const FXDict&) = delete;

    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    void* insert(const FXString& key, const void* data, bool mark = false);
    void* replace(const FXString& key, const void* data, bool mark = false);
    void* remove(const FXString& key);
    void* find(const FXString& key) const;
    void clear();

    int32_t size() const { return int32_t(table_.size()); }
    int32_t no() const { return count_; }
    int32_t first() const;
    int32_t last() const;
    int32_t next(int32_t pos) const;
    int32_t prev(int32_t pos) const;
    const FXString& key(int32_t pos) const { return table_[size_t(pos)].key; }
    void* data(int32_t pos) const { return table_[size_t(pos)].data; }
    bool mark(int32_t pos) const { return table_[size_t(pos)].mark; }

    // The hash of a key: its upper-case form hashed with fxtexthash.
    static int32_t hashOf(const FXString& key);

protected:
    virtual void* createData(const void* data);
    virtual void deleteData(void* data);

private:
    struct Entry {
        FXString key;
        void* data = nullptr;
        int32_t hash = -1;  // -1 empty, -2 deleted
        bool mark = false;
    };
    void resize(int32_t count);
    // The slot of the key, or -1; `freeSlot` gets the slot to insert into.
    int32_t lookup(const FXString& key, int32_t hash, int32_t* freeSlot) const;
    void* put(const FXString& key, const void* data, bool mark, bool replacing, const char* op);

    std::vector<Entry> table_;
    int32_t count_ = 0;
};

class FXStringDict : public FXDict {
    FXDECLARE(FXStringDict)
public:
    FXStringDict() = default;
    ~FXStringDict() override;
    const char16_t* insert(const FXString& key, const char16_t* text, bool mark = false) {
        return static_cast<const char16_t*>(FXDict::insert(key, text, mark));
    }
    const char16_t* replace(const FXString& key, const char16_t* text, bool mark = false) {
        return static_cast<const char16_t*>(FXDict::replace(key, text, mark));
    }
    const char16_t* find(const FXString& key) const {
        return static_cast<const char16_t*>(FXDict::find(key));
    }
    const char16_t* data(int32_t pos) const {
        return static_cast<const char16_t*>(FXDict::data(pos));
    }

protected:
    void* createData(const void* data) override;
    void deleteData(void* data) override;
};
