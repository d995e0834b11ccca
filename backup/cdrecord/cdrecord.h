// Runs the recorder programs as child processes with an argument vector and
// keeps a transcript of each run: "$ " and the arguments, then everything
// the program wrote (output and error output mixed). The child gets only
// descriptors 0, 1 and 2: every descriptor made here is close-on-exec, and
// the child closes any other it inherited before exec. Whatever fails while
// a run is set up, everything made for it is closed again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace backupmedia {

class CDRecord {
public:
    enum Flags : uint32_t {
        kInputPipe = 1,      // feed standard input through a pipe
        kDiscardErrors = 2,  // error output to /dev/null
    };
    // A program's output beyond this is read and dropped.
    static constexpr size_t kMaxTranscript = 16u << 20;

    CDRecord() = default;
    CDRecord(const CDRecord&) = delete;
    CDRecord& operator=(const CDRecord&) = delete;
    virtual ~CDRecord();

    // Starts argv (argv[0] an absolute program path, looked up under the
    // platform root), collects its output and waits for it. False when it
    // could not be started (or a run is going on); exit_ok tells whether it
    // exited with status 0.
    bool Run(const std::vector<std::string>& argv, bool& exit_ok, uint32_t flags = 0);

    const std::string& Transcript() const { return transcript_; }
    // The output of the last run (after its "$ " line).
    std::string_view LastOutput() const {
        return std::string_view(transcript_).substr(output_start_);
    }

protected:
    virtual void CollectOutput();
    virtual bool Spawn(const std::vector<std::string>& argv, uint32_t flags);
    bool WaitChild();
    void Append(const char* data, size_t length);

    std::string transcript_;
    size_t output_start_ = 0;
    int input_fd_ = -1;
    int output_fd_ = -1;
    pid_t child_ = -1;
};

}  // namespace backupmedia
