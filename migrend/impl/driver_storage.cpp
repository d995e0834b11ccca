#include "migrend/impl/driver_storage.h"

#include <initializer_list>
#include <string_view>
#include <vector>

#include "file/control_codes.h"
#include "file/mount/mount_root_slot.h"
#include "migrend/impl/drivers.h"
#include "migrend/impl/errors_migrend.h"
#include "processor/string.h"
#include "processor/trace_message.h"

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

void Trace(std::u16string_view pattern, std::initializer_list<std::u16string_view> args) {
    std::vector<Processor::Variant> values;
    for (std::u16string_view a : args)
        values.push_back(
            Processor::Variant::FromString(Processor::String(a.data(), int32_t(a.size()))));
    Processor::TraceMessage(4, kTraceModule, 0,
                            Processor::String(pattern.data(), int32_t(pattern.size())),
                            values.data(), uint32_t(values.size()));
}

std::u16string Hex(uint32_t value) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out = u"0x";
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
    return out;
}

class DriverStorageImpl : public DriverStorage {
    PROCESSOR_IMPLEMENTS(DriverStorage)
public:
    DriverStorageImpl(std::u16string path, std::u16string user, std::u16string password,
                      StorageRootProvider root)
        : path_(std::move(path)),
          user_(std::move(user)),
          password_(std::move(password)),
          root_(root ? root : &ProgramMountRoot) {}
    ~DriverStorageImpl() override { Scrub(password_); }

    bool SetPath(const std::u16string& path) override {
        if (path.empty()) return false;
        path_ = path;
        changed_ = true;
        return true;
    }
    const std::u16string& GetPath() override { return path_; }
    bool SetUserName(const std::u16string& name) override {
        user_ = name;
        changed_ = true;
        return true;
    }
    const std::u16string& GetUserName() override { return user_; }
    bool SetPassword(const std::u16string& password) override {
        Scrub(password_);
        password_ = password;
        changed_ = true;
        return true;
    }
    const std::u16string& GetPassword() override { return password_; }

    ri_dir* GetDriverDir() override {
        if (!changed_) return directory_.get();
        directory_.reset();
        rio_dir* root = root_();
        if (!root) {
            Trace(u"GetDriverDir: Unable to open directory '{0}', with code {1}",
                  {path_, Hex(Processor::Err::NotFound)});
            return nullptr;
        }
        if (!user_.empty()) {
            ShareCredentialsMessage logon;
            logon.user = user_.c_str();
            logon.password = password_.c_str();
            logon.path = path_.c_str();
            root->Control(&logon);
            if (root->Failed()) {
                const uint32_t code = root->TakeError().Code();
                Trace(
                    u"GetDriverDir: Unable to set username('{0}') and password('{1}'), with "
                    u"error {2}",
                    {user_, password_.empty() ? u"" : u"*", Hex(code)});
                return nullptr;
            }
        }
        std::unique_ptr<i_dir> opened(root->OpenDirectory(path_.c_str()));
        auto* readable = dynamic_cast<ri_dir*>(opened.get());
        if (readable && readable->Succeeded() && root->Succeeded()) {
            std::unique_ptr<i_dir::iterator> listing(readable->Iterate());
            if (listing && readable->Succeeded()) {
                opened.release();
                directory_.reset(readable);
                changed_ = false;
                return readable;
            }
        }
        uint32_t code = root->Failed()                     ? root->TakeError().Code()
                        : (readable && readable->Failed()) ? readable->ErrorCode()
                                                           : Processor::Err::NotFound;
        Trace(u"GetDriverDir: Unable to open directory '{0}', with code {1}", {path_, Hex(code)});
        return nullptr;
    }

private:
    static void Scrub(std::u16string& text) {
        for (char16_t& c : text) *const_cast<volatile char16_t*>(&c) = 0;
    }
    std::u16string path_;
    std::u16string user_;
    std::u16string password_;
    std::unique_ptr<ri_dir> directory_;
    bool changed_ = true;
    StorageRootProvider root_;
};

}  // namespace

Processor::AutoRef<DriverStorage> CreateDriverStorage(const std::u16string& path,
                                                      const std::u16string& user,
                                                      const std::u16string& password,
                                                      StorageRootProvider root) {
    return Processor::AutoRef<DriverStorage>(new DriverStorageImpl(path, user, password, root));
}

Processor::AutoRef<DriverStorage> CreateLocalDriverStorage(i_dir* folder) {
    if (!folder) return {};
    return Processor::AutoRef<DriverStorage>(new DriverStorageLocalImpl(ShareFolder(folder)));
}

}  // namespace Migrend
