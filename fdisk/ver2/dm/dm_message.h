// Messages of a device-mapper volume to its observers: when an extent of a
// member disk fails, the column that found it tells every observer that
// still lives, on the I/O thread, before the error returns.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "fdisk/ver2/refs.h"
#include "processor/error.h"

namespace Fdisk::DM {

// One extent of a member disk: sectors [start, start + length) of the disk
// with the given id, as part of one column of a plex. failed is set when the
// extent was absent at creation or an I/O on it failed; it is never cleared.
struct SubDiskRecord {
    uint32_t column = 0;
    uint64_t start = 0;
    uint64_t length = 0;
    uint32_t disk_id = 0;
    uint32_t failed = 0;
};

class SubDiskErrorMessage;

class MessageVisitor {
public:
    virtual void Visit(SubDiskErrorMessage&) {}
    virtual ~MessageVisitor() = default;
};

class Message {
public:
    virtual void Accept(MessageVisitor& visitor) = 0;
    virtual std::unique_ptr<Message> Clone() const = 0;
    virtual ~Message() = default;
};

class SubDiskErrorMessage final : public Message {
public:
    SubDiskErrorMessage(const SubDiskRecord& record, const Common::Error& error)
        : record_(record), error_(error) {}

    void Accept(MessageVisitor& visitor) override { visitor.Visit(*this); }
    std::unique_ptr<Message> Clone() const override {
        return std::make_unique<SubDiskErrorMessage>(*this);
    }

    uint32_t DiskId() const { return record_.disk_id; }
    uint64_t Start() const { return record_.start; }
    uint64_t Length() const { return record_.length; }
    const Common::Error& GetError() const { return error_; }
    uint32_t Column() const { return record_.column; }
    uint32_t Failed() const { return record_.failed; }

private:
    SubDiskRecord record_;
    Common::Error error_;
};

template <class M>
class ObserverInterface {
public:
    virtual ~ObserverInterface() = default;
    virtual void Notify(M message) = 0;
};

using Observer = ObserverInterface<Message*>;

// Weak references: the list never keeps an observer alive. Observers are
// subscribed while the volume is built, before any I/O.
using ObserverList = std::list<WeakPtr<Observer>>;

// Hands the message to every observer that still lives, in order of
// subscription.
void Deliver(const ObserverList& observers, Message& message);

// Forwards Notify to a member function of its target.
template <class Target, class M>
class MethodObserver final : public ObserverInterface<M> {
public:
    using Method = void (Target::*)(M);
    MethodObserver(Target* target, Method method) : target_(target), method_(method) {}
    void Notify(M message) override { (target_->*method_)(message); }

private:
    Target* target_;
    Method method_;
};

}  // namespace Fdisk::DM
