// How the agent tells a person how its work went: two channels, an e-mail
// through the configured mail server and a WinPopup message to a Windows
// computer through the SMB helper's "send" command, and the pair that holds
// them and keeps their settings in "notify.config".
//
// Every channel has the common settings (on/off, long or short report, the
// events reported) and a settings script of attributes read from and
// written to its element of the file. Which code notifies when is not
// decided here: the pair and the channels are components.
//
// The settings file is replaced whole: written to a temporary file in its
// folder and renamed over the old one, so that a failed write keeps the old
// settings. The mail password is kept in the file only scrambled (the
// scrambling converter), and reaches the wire only in the AUTH exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "processor/network/smtp_client.h"
#include "processor/xml.h"

namespace Agent {

// Event bits of a channel's mask.
namespace Event {
constexpr uint32_t kCompleted = 0x01;
constexpr uint32_t kFailed = 0x02;
constexpr uint32_t kMessage = 0x04;  // the operation needs the user
constexpr uint32_t kFullLog = 0x10;
}  // namespace Event

// What the channels ask of the machine; the defaults ask the system, tests
// replace them.
struct NotifyEnvironment {
    // The local host name; empty when none is known.
    std::function<std::string()> host_name;
    // A literal address as it is, else the SMB helper's answer; false when
    // the name does not resolve.
    std::function<bool(const std::string& name, std::string& address)> resolve;
    // The SMB helper program (under the platform root).
    std::string helper = "/bin/qsamba";
    Network::SmtpSettings smtp;
};
// The machine's own.
NotifyEnvironment SystemEnvironment();

// Results of a settings script's element.
enum ParseResult : int { kParsed = 0, kParseError = 2 };

class NotifyWay {
public:
    virtual ~NotifyWay() = default;
    virtual bool AcceptsReportKind(int kind) const = 0;
    virtual bool PrefersLongReport() const = 0;
    virtual bool IsEnabled() const = 0;
    virtual void SetEnabled(bool on) = 0;
    virtual bool IsLongFormat() const = 0;
    virtual void SetLongFormat(bool on) = 0;
    virtual uint32_t EventMask() const = 0;
    virtual void SetEventMask(uint32_t mask) = 0;
    virtual bool SetSubject(const std::u16string& text) = 0;
    // Format codes 2 and 3 ask for HTML, any other for plain text.
    virtual bool SetBody(int format, const std::u16string& text) = 0;
    virtual bool AddAttachment() { return false; }
    // "email", "winpopup"; empty for the pair.
    virtual std::string Name() const = 0;
    virtual bool Send() = 0;
    virtual bool Load() { return true; }
    virtual bool Save() { return true; }
    virtual bool Apply() { return true; }
};

// The common settings and the settings script of a channel.
class NotifyBase : public NotifyWay {
public:
    bool AcceptsReportKind(int kind) const override { return long_format_ ? kind == 1 : kind == 0; }
    bool PrefersLongReport() const override { return long_format_; }
    bool IsEnabled() const override { return enabled_; }
    void SetEnabled(bool on) override { enabled_ = on; }
    bool IsLongFormat() const override { return long_format_; }
    void SetLongFormat(bool on) override { long_format_ = on; }
    uint32_t EventMask() const override { return mask_; }
    void SetEventMask(uint32_t mask) override { mask_ = mask; }

    // Reads the channel's element: its attributes, then those of its
    // "notify_mode" child.
    int Parse(const Processor::XmlElement& element);
    // Writes the channel's attributes and children into the element; false
    // when the channel cannot be written.
    virtual bool Write(Processor::XmlElement& element) const;

protected:
    // One attribute of the channel's own keys; false when not one of them.
    // A value the channel refuses sets the error.
    virtual bool ReadOwn(const std::string& attribute, const std::u16string& value, bool& error) {
        (void)attribute;
        (void)value;
        (void)error;
        return false;
    }

private:
    bool enabled_ = true;
    bool long_format_ = true;
    uint32_t mask_ = 0;
};

class NotifyEmail : public NotifyBase {
public:
    explicit NotifyEmail(NotifyEnvironment environment = SystemEnvironment());
    ~NotifyEmail() override;

    // An empty text leaves the field and answers 0; otherwise the UTF-8
    // length stored.
    size_t SetAddress(const std::u16string& text) { return Store(address_, text); }
    size_t SetServer(const std::u16string& text) { return Store(server_, text); }
    size_t SetUser(const std::u16string& text) { return Store(user_, text); }
    size_t SetPassword(const std::u16string& text);
    std::u16string Address() const;
    std::u16string Server() const;
    std::u16string User() const;
    void SetPort(int32_t port) { port_ = port; }
    int32_t Port() const { return port_; }
    const std::string& Format() const { return format_; }
    const std::u16string& Subject() const { return subject_; }

    // The text, then " from " and the host name when there is one.
    bool SetSubject(const std::u16string& text) override;
    bool SetBody(int format, const std::u16string& text) override;
    std::string Name() const override { return "email"; }
    // True when the server took the mail; the client's result in LastResult.
    bool Send() override;
    int LastResult() const { return last_result_; }

    bool Write(Processor::XmlElement& element) const override;

protected:
    bool ReadOwn(const std::string& attribute, const std::u16string& value, bool& error) override;

private:
    static size_t Store(std::string& field, const std::u16string& text);

    NotifyEnvironment env_;
    std::string address_, server_, user_, password_, format_;
    int32_t port_ = 0;
    std::u16string subject_, body_;
    int last_result_ = 0;
};

class NotifyWinPopup : public NotifyBase {
public:
    static constexpr size_t kPieceUnits = 850;

    explicit NotifyWinPopup(NotifyEnvironment environment = SystemEnvironment());

    void SetTarget(const std::u16string& target) { target_ = target; }
    const std::u16string& Target() const { return target_; }
    const std::u16string& Message() const { return message_; }

    bool SetSubject(const std::u16string&) override { return false; }
    bool SetBody(int format, const std::u16string& text) override;
    std::string Name() const override { return "winpopup"; }
    // Sends the message in pieces of at most 850 units (never between the
    // halves of a surrogate pair), each but the last ending in a line feed
    // and "More in the next message..."; stops at the first piece that
    // fails. An empty message sends nothing and succeeds.
    bool Send() override;

    bool Write(Processor::XmlElement& element) const override;

protected:
    bool ReadOwn(const std::string& attribute, const std::u16string& value, bool& error) override;

private:
    bool Deliver(const std::u16string& text);

    NotifyEnvironment env_;
    std::u16string target_, message_;
};

// The pair keeps two maps of channels by name: its own (what the flags of
// Create name and AddChannel adds; parsing and writing work on these) and
// the given ones handed to the constructor, which apply moves among its own
// once they load. A pair made with an owner handle leaves loading and saving
// of the channels to that owner: its apply does nothing and its save asks no
// channel to save.
class NotifyBoth : public NotifyWay {
public:
    enum Flags : uint32_t { kWinPopup = 0x1, kEmail = 0x2 };
    using ChannelMap = std::map<std::string, std::shared_ptr<NotifyBase>>;

    // The pair with the channels the flags name, each with its defaults.
    // folder is where "notify.config" lives; empty means the storage folder.
    // owner is the owner's handle, 0 for none.
    static std::unique_ptr<NotifyBoth> Create(uint32_t flags, const std::string& folder = {},
                                              NotifyEnvironment environment = SystemEnvironment(),
                                              uint32_t owner = 0);
    NotifyBoth(const std::string& folder, ChannelMap given, uint32_t owner = 0);

    bool AcceptsReportKind(int kind) const override;
    bool PrefersLongReport() const override { return false; }
    // Enabled and long format are asked of every channel, its own and the
    // given ones not yet applied.
    bool IsEnabled() const override;
    void SetEnabled(bool on) override;
    bool IsLongFormat() const override;
    void SetLongFormat(bool) override {}
    uint32_t EventMask() const override;
    void SetEventMask(uint32_t) override {}
    bool SetSubject(const std::u16string& text) override;
    bool SetBody(int format, const std::u16string& text) override;
    bool AddAttachment() override;
    std::string Name() const override { return {}; }
    bool Send() override;
    // Reads "notify.config"; false when there is none or it does not parse.
    bool Load() override;
    // Replaces "notify.config"; false (and the old file kept) on failure.
    bool Save() override;
    // Loads the own channels, then moves the given ones that load among
    // them; true at once for a pair with an owner.
    bool Apply() override;

    // True when at least one own channel answers true.
    bool AnyChannelAnswers(const std::function<bool(const NotifyWay&)>& question) const;
    uint32_t Owner() const { return owner_; }
    void AddChannel(const std::shared_ptr<NotifyBase>& channel);
    NotifyEmail* Email() const;
    NotifyWinPopup* WinPopup() const;
    // The pair's settings, one child element per channel.
    bool WriteInto(Processor::XmlElement& element) const;
    int Parse(const Processor::XmlElement& root);
    std::string FilePath() const;

private:
    std::string folder_;
    uint32_t owner_ = 0;
    ChannelMap channels_, given_;
};

}  // namespace Agent
