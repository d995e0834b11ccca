// Runs the recorder programs as child processes with an argument vector and
// keeps a transcript of each run: "$ " and the arguments, then everything
// the program wrote (output and error output mixed). The child gets only
// descriptors 0, 1 and 2: every descriptor made here is close-on-exec, and
// the child closes any other it inherited before exec. Whatever fails while
// a run is set up, everything made for it is closed again.
//
// A program that cannot be executed (missing, not executable) counts as not
// started: the platform's launcher (Platform::Launch) reports the exec
// failure through a close-on-exec pipe of its own, so that it is told apart
// from a program that ran and exited with status 127 itself.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace backupmedia {

class CDRecord {
public:
    enum Flags : uint32_t {
        kInputPipe = 1,      // feed standard input through a pipe
        kDiscardErrors = 2,  // error output to /dev/null
    };
    // One program's output beyond this is read and dropped.
    static constexpr size_t kMaxRunOutput = 16u << 20;

    CDRecord() = default;
    CDRecord(const CDRecord&) = delete;
    CDRecord& operator=(const CDRecord&) = delete;
    // Finishes an asynchronous run first, as FinishAsync does.
    virtual ~CDRecord();

    // Starts argv (argv[0] an absolute program path, looked up under the
    // platform root), collects its output and waits for it. False when it
    // could not be started (or a run is going on); exit_ok tells whether it
    // exited with status 0.
    bool Run(const std::vector<std::string>& argv, bool& exit_ok, uint32_t flags = 0);

    // Starts argv with its standard input through a pipe; a reader thread
    // collects the output and waits for the program. Blocks only until the
    // start is known; false when it failed or a run is going on.
    bool StartAsync(const std::vector<std::string>& argv);
    // Feeds the running program; true only when all n bytes went in. A
    // program that ended early gives false (SIGPIPE is blocked in the
    // writing thread meanwhile, see Platform::PipeSignalBlock).
    bool WriteInput(const void* buffer, size_t n);
    // Ends the input, waits for the reader thread; true when the program
    // had started and exited with status 0. False without an asynchronous
    // run.
    bool FinishAsync();
    bool Busy() const { return reader_.joinable() || child_ > 0; }

    const std::string& Transcript() const { return transcript_; }
    // The output of the last run (after its "$ " line), ended by one more
    // line feed unless its error output was discarded.
    std::string_view LastOutput() const {
        return std::string_view(transcript_).substr(output_start_);
    }

protected:
    // Runs while the child writes: reads its output until end of file and
    // appends it. On the reader thread during an asynchronous run: a class
    // that overrides it finishes such a run in its own destructor.
    virtual void CollectOutput();
    virtual bool Spawn(const std::vector<std::string>& argv, uint32_t flags);
    bool WaitChild();
    void Append(const char* data, size_t length);
    // Drops the last run's output from the transcript (sector data).
    void DropLastOutput() { transcript_.resize(output_start_); }

    std::string transcript_;
    size_t output_start_ = 0;
    int input_fd_ = -1;
    int output_fd_ = -1;
    pid_t child_ = -1;
    // No line feed is added at the end of this run's output.
    bool output_complete_ = false;

private:
    void ReaderThread();

    std::thread reader_;
    // The asynchronous start's hand-over.
    std::mutex start_mutex_;
    std::condition_variable start_done_;
    bool start_known_ = false;
    bool start_result_ = false;
    bool async_ok_ = false;
    const std::vector<std::string>* async_argv_ = nullptr;
};

}  // namespace backupmedia
