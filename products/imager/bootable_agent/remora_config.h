// The agent's configuration: who it is, whom it admits, its time zone, the
// disk-administration state and archive to load first, and the task script
// to run. It comes as XML: a task of the task folder or a file named by
// "/script:" on the command line, or the file "/etc/config".
//
// Rules:
// - The configuration's keys are element names: a command-line pair such
//   as "/session_id:x" sets nothing; only "/script:" has an effect.
// - A task element ("batch", or the "batch" child of "demon_script")
//   replaces the stored one; a "demon_script" without it changes nothing.
// - Text values are narrowed (each unit keeps its low 8 bits, read back
//   through the default code page), except the user name and the password,
//   which keep their full text (narrowing would make distinct passwords
//   one).
// - Values the configuration cannot hold are not taken: a time-zone offset
//   outside -1440..1440 minutes, a daylight flag other than 0 and 1, an
//   archive identifier word past index 3.
// - Scripts load further scripts ("script" attributes) at most 8 deep; a
//   script already being read is refused like a missing one.
// - The password is written back encoded, as the archive scripts write
//   theirs, and read either way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "processor/batch/script.h"
#include "processor/string.h"
#include "processor/xml.h"

namespace Processor {
class TaskBrowser;
}

namespace Tessarin {

class RemoraConfig : public Processor::PairProcessor {
public:
    // batch: what the writer writes under "batch" (not owned; null: none).
    explicit RemoraConfig(Processor::Script* batch = nullptr) : writer_batch_(batch) {}

    int Parse(const Processor::XmlElement& element) override;
    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;
    bool Unparse(Processor::BaseScript& writer) override;

    // The stored task element; null without one.
    const Processor::XmlElement* getBatch() const { return batch_.get(); }
    void setTimeZone(int16_t offset, int16_t flag) {
        timezone_offset_ = offset;
        daylight_ = flag;
    }
    void setArchive(const Processor::String& file, const uint8_t id[16]);

    uint32_t AgentId() const { return agent_id_; }
    const Processor::String& SessionId() const { return session_id_; }
    const Processor::String& HostName() const { return host_name_; }
    const Processor::String& UserName() const { return user_name_; }
    const Processor::String& Password() const { return password_; }
    // Overwrites the password's units and empties it (once the login check
    // holds its digest).
    void ForgetPassword();
    int16_t TimeZoneOffset() const { return timezone_offset_; }
    int16_t DaylightFlag() const { return daylight_; }
    const std::string& DaState() const { return da_state_; }
    const uint32_t* ArchiveId() const { return archive_id_; }
    const Processor::String& ArchiveFile() const { return archive_file_; }

private:
    uint32_t agent_id_ = 0;
    Processor::String session_id_;
    Processor::String host_name_;
    Processor::Script* writer_batch_ = nullptr;
    std::unique_ptr<Processor::XmlElement> batch_;
    Processor::String user_name_;
    Processor::String password_;
    int16_t timezone_offset_ = 0;
    int16_t daylight_ = 0;
    std::string da_state_;
    uint32_t archive_id_[4] = {};
    Processor::String archive_file_;
};

// The "authorisation" element: its "username" and "password" texts.
class AuthorisationScript : public Processor::PairProcessor {
public:
    AuthorisationScript(Processor::String* user, Processor::String* password)
        : user_(user), password_(password) {}
    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;

private:
    Processor::String* user_;
    Processor::String* password_;
};

// The pair "script": loads the named script and gives its root to every
// handler of the script that carried the pair.
class PairSubscript : public Processor::PairProcessor {
public:
    static constexpr size_t kMaxDepth = 8;

    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;
    // The root of the named script, or null.
    virtual const Processor::XmlElement* Load(const Processor::String& name);

protected:
    // Reads an XML file (a path relative to the working folder, an absolute
    // one under the platform root); null when it cannot be read or parsed
    // (a parse failure is traced with the path, line and column).
    const Processor::XmlElement* LoadFile(const Processor::String& name);

    std::vector<std::unique_ptr<Processor::XmlDocument>> loaded_;

private:
    std::vector<Processor::String> chain_;  // the scripts being read
};

using TaskBrowserMaker = std::function<std::unique_ptr<Processor::TaskBrowser>()>;

// "/script:" also names a task of the task folder by its identifier; a task
// wins over a file of the same name.
class Subscript : public PairSubscript {
public:
    // tasks: makes the task folder's browser (empty: the storage folder's).
    explicit Subscript(TaskBrowserMaker tasks = {});
    ~Subscript() override;
    const Processor::XmlElement* Load(const Processor::String& name) override;

private:
    TaskBrowserMaker tasks_;
    std::vector<std::unique_ptr<Processor::XmlElement>> found_;
};

// What reading the configuration at start-up gave.
enum class ConfigReading {
    kRead,    // a task script, or none anywhere
    kFailed,  // a script named on the command line could not be read
};

// The command line (argv[0] the program), then "/etc/config" (under the
// platform root) when no task came and the command line failed in nothing
// and that file is not empty. A named script that cannot be read is a
// failure and no other task is taken in its place.
ConfigReading ReadAgentConfiguration(RemoraConfig& config, int argc, const char* const* argv,
                                     TaskBrowserMaker tasks = {});

}  // namespace Tessarin
