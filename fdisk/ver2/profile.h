// Profiling checkpoints: a scoped checkpoint reads the processor's tick
// counter when it opens and when it closes, and adds the elapsed ticks to a
// process-wide collector under its source position. The standard collector
// counts calls and ticks per position; the histogram collector does the same
// per position and value (the sector count of an I/O request, say).
//
// Checkpoints run in every I/O path, on any thread: each collector guards its
// records with a lock of its own, held only for one search and at most one
// insertion.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

class o_file;

namespace Fdisk::Profile {

// Elapsed-tick source: the time-stamp counter where the processor has one.
uint64_t ReadTicks();

// A source position is identified by its line and the address of its file
// text (two checkpoints of one file share the text).
struct StandardRecord {
    int32_t line = 0;
    const char* file = nullptr;
    uint64_t ticks = 0;
    const char* function = nullptr;
    uint32_t count = 0;
};

struct HistogramRecord {
    int32_t line = 0;
    const char* file = nullptr;
    uint64_t value = 0;
    uint64_t ticks = 0;
    const char* function = nullptr;
    uint32_t count = 0;
};

// Where the collectors' text goes when written to a file; the file layer's
// writable files are adapted to it.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void TransferExact(const void* bytes, size_t length) = 0;
};

class Collector {
public:
    Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    virtual ~Collector();

    virtual void Print(std::ostream& out) = 0;
    virtual void Write(TextSink& sink) = 0;
    virtual void Reset() = 0;
    virtual const char* Description() const { return "NO"; }

    // False when the registry was full (8) as this collector was made.
    bool Registered() const { return registered_; }

private:
    bool registered_;
};

template <class Record>
class CollectorContainer : public Collector {
public:
    CollectorContainer() { records_.reserve(1000); }

    void Reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }
    // A copy of the records in key order.
    std::vector<Record> Records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

protected:
    // Adds one closed checkpoint: count + 1 and its ticks for a known key,
    // else a new record at its sorted place.
    void AddRecord(const Record& key, uint64_t ticks);

    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

class StandardCollector final : public CollectorContainer<StandardRecord> {
public:
    static StandardCollector& Instance();

    void Add(const char* file, int32_t line, const char* function, uint64_t ticks);
    void Print(std::ostream& out) override;
    void Write(TextSink& sink) override;
    const char* Description() const override { return "STANDARD COLLECTOR"; }
    // The text of Print and Write: records by total ticks, largest first.
    std::string Text() const;
};

class HistogramCollector final : public CollectorContainer<HistogramRecord> {
public:
    static HistogramCollector& Instance();

    void Add(const char* file, int32_t line, const char* function, uint64_t value, uint64_t ticks);
    void Print(std::ostream& out) override;
    void Write(TextSink& sink) override;
    const char* Description() const override { return "HISTOGRAM COLLECTOR"; }
    // Key order: runs of one position under one header, values ascending.
    std::string Text() const;
};

// Over every registered collector, in registry order.
void PrintAll(std::ostream& out);
void WriteAll(TextSink& sink);
// To a writable file; write errors stay in the file object.
void WriteAll(o_file& file);
void ResetAll();

class CheckPoint {
public:
    CheckPoint(const char* file, int32_t line, const char* function)
        : file_(file), function_(function), line_(line), start_(ReadTicks()) {}
    CheckPoint(const CheckPoint&) = delete;
    CheckPoint& operator=(const CheckPoint&) = delete;
    ~CheckPoint() {
        StandardCollector::Instance().Add(file_, line_, function_, ReadTicks() - start_);
    }

private:
    const char* file_;
    const char* function_;
    int32_t line_;
    uint64_t start_;
};

class HistogramCheckPoint {
public:
    HistogramCheckPoint(const char* file, int32_t line, const char* function, uint64_t value)
        : file_(file), function_(function), line_(line), value_(value), start_(ReadTicks()) {}
    HistogramCheckPoint(const HistogramCheckPoint&) = delete;
    HistogramCheckPoint& operator=(const HistogramCheckPoint&) = delete;
    ~HistogramCheckPoint() {
        HistogramCollector::Instance().Add(file_, line_, function_, value_, ReadTicks() - start_);
    }

private:
    const char* file_;
    const char* function_;
    int32_t line_;
    uint64_t value_;
    uint64_t start_;
};

}  // namespace Fdisk::Profile

#define FDISK_PROFILE_CONCAT2(a, b) a##b
#define FDISK_PROFILE_CONCAT(a, b) FDISK_PROFILE_CONCAT2(a, b)
// Times the rest of the enclosing scope under this source position.
#define FDISK_PROFILE(name)                                                                  \
    ::Fdisk::Profile::CheckPoint FDISK_PROFILE_CONCAT(fdisk_checkpoint_, __LINE__)(__FILE__, \
                                                                                   __LINE__, name)
#define FDISK_PROFILE_VALUE(name, value)                                                    \
    ::Fdisk::Profile::HistogramCheckPoint FDISK_PROFILE_CONCAT(fdisk_histogram_, __LINE__)( \
        __FILE__, __LINE__, name, value)
