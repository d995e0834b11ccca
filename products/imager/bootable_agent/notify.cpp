/*
 * Delivers notifications by e-mail and WinPopup and keeps the channels' settings in one XML file.
 * NotifyBase reads and writes the settings common to both channels and asks the derived class
 * about its own attributes through ReadOwn. NotifyBoth fans calls out to its channels by name and
 * maps each to a child element of the file. For a message, the subject and body are set first, and
 * Send then works on those stored texts. Passwords are scrambled on their way into the file and
 * unscrambled on their way back.
 */
#include "products/imager/bootable_agent/notify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "network/dhcp_net.h"
#include "network/samba_helper.h"
#include "processor/catalogue.h"
#include "processor/network/login.h"
#include "processor/nls/converter.h"
#include "processor/platform.h"
#include "processor/resources/settings.h"
#include "processor/resources/storage_folder.h"
#include "processor/trace.h"
#include "processor/utf8.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"
#include "products/imager/bootable_agent/config_file.h"

namespace Agent {

namespace {

constexpr const char* kNotifySetting = "notify-config-file";
constexpr const char* kNotifyFile = "notify.config";

std::u16string Catalogued(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return t && *t ? std::u16string(t) : std::u16string(fallback);
}

std::string Narrow(const std::u16string& text) {
    return Processor::Utf16ToUtf8(text);
}

std::u16string Wide(const std::string& text) {
    return Processor::Utf8ToUtf16(text);
}

// The scrambled form of a text and back, as stored in the settings file.
std::u16string Scrambled(const std::string& utf8) {
    // Unscrambled must create the same converter, as it reads back what is written here.
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(4));
    const std::u16string units = Wide(utf8);
    // Room for three bytes per unit plus eight: a 10-unit password gets 38 bytes, of which only
    // the n converted ones are kept.
    std::vector<uint8_t> bytes(3 * units.size() + 8);
    const uint32_t n = c ? c->FromUnicode(bytes.data(), uint32_t(bytes.size()), units.data(),
                                          uint32_t(units.size()))
                         : 0;
    // Each byte becomes one unit from 0 to 0xFF, which is the range Unscrambled insists on.
    std::u16string out(bytes.begin(), bytes.begin() + n);
    Network::WipeBytes(bytes.data(), bytes.size());
    return out;
}

bool Unscrambled(const std::u16string& value, std::string& utf8) {
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(4));
    std::string bytes;
    for (char16_t u : value) {
        // Such a unit cannot come from Scrambled, so the value is something else; a Cyrillic
        // letter at 0x0430 ends here.
        if (u > 0xFF) return false;
        bytes.push_back(char(u));
    }
    // The cast of a null converter is null as well, so a missing converter also means "not
    // scrambled". The header check tells a scrambled value from plain text.
    auto* e = dynamic_cast<Processor::ConverterEncode*>(c.get());
    if (!e ||
        !e->HeaderMatches(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())))
        return false;
    // The extra unit keeps the buffer non-empty even for an empty value.
    std::vector<char16_t> units(bytes.size() + 1);
    const uint32_t n =
        c->ToUnicode(units.data(), uint32_t(units.size()),
                     reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    utf8 = Narrow(std::u16string(units.data(), n));
    // Clears these working buffers; the clear text now lives in utf8, which the caller has to
    // wipe.
    Network::WipeBytes(units.data(), units.size() * sizeof(char16_t));
    Network::WipeBytes(bytes.data(), bytes.size());
    return true;
}

}  // namespace

NotifyEnvironment SystemEnvironment() {
    NotifyEnvironment e;
    e.host_name = [] {
        std::string name;
        // The call's result is not looked at: an empty name simply means no host in the subject
        // and "NoName" as the popup's sender.
        network::getLocalHostName(name);
        return name;
    };
    e.resolve = [](const std::string& name, std::string& address) {
        return network::resolveIpByName(name, address);
    };
    return e;
}

// ---------------------------------------------------------------- common

int NotifyBase::Parse(const Processor::XmlElement& element) {
    bool error = false;
    for (const auto& [name, value] : element.attributes) {
        // The channel sees each attribute first, and one it claims never reaches the common keys.
        // A refused value ends the parse at once, with the attributes read before it already in
        // effect.
        if (ReadOwn(name, value, error)) {
            if (error) return kParseError;
            continue;
        }
        // The two flags read differently: "enabled" is on for anything but "0", "long_format" only
        // for "1". The text "true" therefore enables the channel but selects the short format.
        if (name == "enabled") enabled_ = value != u"0";
        if (name == "long_format") long_format_ = value == u"1";
    }
    if (const Processor::XmlElement* mode = element.FindChild("notify_mode")) {
        static const std::pair<const char*, uint32_t> kBits[] = {
            {"operation_complete", Event::kCompleted},
            {"operation_fail", Event::kFailed},
            {"operation_message", Event::kMessage},
            {"full_log", Event::kFullLog}};
        for (const auto& [key, bit] : kBits) {
            auto it = mode->attributes.find(key);
            if (it == mode->attributes.end()) continue;
            // A key that is absent leaves its bit alone. With a mask of 0x03,
            // operation_fail="false" alone gives 0x01.
            mask_ = it->second == u"true" ? (mask_ | bit) : (mask_ & ~bit);
        }
    }
    return kParsed;
}

bool NotifyBase::Write(Processor::XmlElement& element) const {
    element.SetAttributeNarrow("enabled", enabled_ ? "1" : "0");
    element.SetAttributeNarrow("long_format", long_format_ ? "1" : "0");
    // A disabled channel stores no event bits, so reading its element back leaves the reader's
    // mask unchanged.
    if (!enabled_) return true;
    auto mode = std::make_unique<Processor::XmlElement>("notify_mode");
    auto flag = [this](uint32_t bit) { return (mask_ & bit) ? "true" : "false"; };
    mode->SetAttributeNarrow("operation_complete", flag(Event::kCompleted));
    mode->SetAttributeNarrow("operation_fail", flag(Event::kFailed));
    mode->SetAttributeNarrow("full_log", flag(Event::kFullLog));
    mode->SetAttributeNarrow("operation_message", flag(Event::kMessage));
    element.AppendChild(std::move(mode));
    return true;
}

// ---------------------------------------------------------------- e-mail

NotifyEmail::NotifyEmail(NotifyEnvironment environment) : env_(std::move(environment)) {}

NotifyEmail::~NotifyEmail() {
    // Covers the capacity rather than the length, since bytes past the end may remain from a
    // longer earlier password.
    Network::WipeBytes(password_.data(), password_.capacity());
}

size_t NotifyEmail::Store(std::string& field, const std::u16string& text) {
    if (text.empty()) return 0;
    // Wiped before the assignment, which may move the text to a new buffer and release the old one
    // as it was. The result counts UTF-8 bytes, so a single "é" answers 2.
    Network::WipeBytes(field.data(), field.capacity());
    field = Narrow(text);
    return field.size();
}

size_t NotifyEmail::SetPassword(const std::u16string& text) {
    return Store(password_, text);
}

std::u16string NotifyEmail::Address() const {
    return Wide(address_);
}
std::u16string NotifyEmail::Server() const {
    return Wide(server_);
}
std::u16string NotifyEmail::User() const {
    return Wide(user_);
}

bool NotifyEmail::SetSubject(const std::u16string& text) {
    subject_ = text;
    const std::string host = env_.host_name ? env_.host_name() : std::string();
    // With the built-in text, "Backup done" on host pc1 becomes "Backup done from pc1".
    if (!host.empty()) subject_ += Catalogued(1824, u" from ") + Wide(host);
    return true;
}

bool NotifyEmail::SetBody(int format, const std::u16string& text) {
    body_ = text;
    format_ = (format == 2 || format == 3) ? "html" : "plain";
    return true;
}

bool NotifyEmail::Send() {
    const std::string subject = Network::EncodedWords(Narrow(subject_));
    const std::string body = Narrow(body_);
    Network::SmtpClient c(env_.smtp);
    // Each step returns the first non-zero result, which ends the sequence and lands in
    // last_result_. The message is put together before connecting; the calls after that follow the
    // order of the SMTP dialogue.
    auto run = [&]() -> int {
        int r = c.SetSenderAndSubject(address_, subject);
        if (r) return r;
        // The configured address is both sender and recipient.
        if ((r = c.AddRecipient(Network::Smtp::kTo, address_))) return r;
        if (!c.AddPart(nullptr, "text", format_.empty() ? "plain" : format_, Network::Smtp::k7bit,
                       "utf-8", ""))
            return c.LastError() ? c.LastError() : Network::Smtp::kNoRoot;
        // A port outside 1 to 65535 is passed as 0 instead of being cut to 16 bits, which would
        // turn 70000 into 4464.
        if ((r = c.Connect(server_, uint16_t(port_ > 0 && port_ < 65536 ? port_ : 0)))) return r;
        // The user name decides whether to log in; a password alone does not cause it.
        if (!user_.empty() && (r = c.Login(user_, password_))) return r;
        if ((r = c.SendEnvelope())) return r;
        if ((r = c.SendMessageHeaders())) return r;
        if ((r = c.SendMimeHeaders())) return r;
        if ((r = c.SendPartData(reinterpret_cast<const uint8_t*>(body.data()), body.size())))
            return r;
        if ((r = c.EndData())) return r;
        return c.Quit();
    };
    last_result_ = run();
    return last_result_ == 0;
}

bool NotifyEmail::ReadOwn(const std::string& attribute, const std::u16string& value, bool& error) {
    if (attribute == "address" || attribute == "server" || attribute == "user") {
        std::string& field = attribute == "address"  ? address_
                             : attribute == "server" ? server_
                                                     : user_;
        // An empty attribute keeps the value the field already has.
        Store(field, value);
        return true;
    }
    if (attribute == "password") {
        // The one value this channel refuses; it makes the whole parse fail. Write omits the
        // attribute when there is no password.
        if (value.empty()) {
            error = true;
            return true;
        }
        std::string clear;
        // A value that is not in scrambled form is taken as clear text, so a password may be typed
        // into the file by hand; the next save writes it scrambled.
        if (!Unscrambled(value, clear)) clear = Narrow(value);
        Network::WipeBytes(password_.data(), password_.capacity());
        password_ = clear;
        Network::WipeBytes(clear.data(), clear.capacity());
        return true;
    }
    if (attribute == "server-port") {
        // Reads leading digits only: "25x" gives 25 and text without digits gives 0. The range is
        // checked in Send.
        port_ = int32_t(std::strtol(Narrow(value).c_str(), nullptr, 10));
        return true;
    }
    return false;
}

bool NotifyEmail::Write(Processor::XmlElement& element) const {
    element.SetAttribute("address", Wide(address_));
    element.SetAttribute("server", Wide(server_));
    element.SetAttributeSigned("server-port", port_);
    element.SetAttribute("user", Wide(user_));
    if (!password_.empty()) element.SetAttribute("password", Scrambled(password_));
    return NotifyBase::Write(element);
}

// ---------------------------------------------------------------- WinPopup

NotifyWinPopup::NotifyWinPopup(NotifyEnvironment environment) : env_(std::move(environment)) {}

// The format is ignored; the text goes out as it stands.
bool NotifyWinPopup::SetBody(int, const std::u16string& text) {
    message_ = text;
    return true;
}

bool NotifyWinPopup::Send() {
    // Appended after a piece is cut, so a piece with this note is longer than kPieceUnits.
    const std::u16string more = u"\n" + Catalogued(2959, u"More in the next message...");
    size_t at = 0;
    while (at < message_.size()) {
        // A message of 2000 units goes out as pieces of 850, 850 and 300.
        size_t take = std::min(kPieceUnits, message_.size() - at);
        // A piece never ends between the halves of a surrogate pair.
        if (take > 1 && at + take < message_.size()) {
            // A high half at the end moves to the next piece, so this one has 849 units. Requiring
            // more than one unit above keeps take from reaching 0, which would loop forever.
            const char16_t last = message_[at + take - 1];
            if (last >= 0xD800 && last <= 0xDBFF) --take;
        }
        std::u16string piece = message_.substr(at, take);
        at += take;
        // The position has already moved past this piece, so the test tells whether text remains.
        if (at < message_.size()) piece += more;
        if (!Deliver(piece)) return false;
    }
    return true;
}

bool NotifyWinPopup::Deliver(const std::u16string& text) {
    const std::string target = Narrow(target_);
    std::string address;
    // Runs for each piece, so the name is resolved again every time.
    if (target.empty() || !env_.resolve || !env_.resolve(target, address)) return false;
    std::string sender = env_.host_name ? env_.host_name() : std::string();
    if (sender.empty()) sender = "NoName";
    const std::string message = Narrow(text);
    Platform::RunOptions options;
    // Holds a pointer to the local text, which must outlive the Run call. The text travels as the
    // helper's input, not among its arguments.
    options.input = &message;
    const auto r = Platform::Run({env_.helper, "send", address, target, sender, ""}, options);
    return r.started && r.status == 0;
}

bool NotifyWinPopup::ReadOwn(const std::string& attribute, const std::u16string& value, bool&) {
    // The same key as the mail server's in the e-mail element, but here it names the computer that
    // gets the message.
    if (attribute != "server") return false;
    target_ = value;
    return true;
}

bool NotifyWinPopup::Write(Processor::XmlElement& element) const {
    element.SetAttribute("server", target_);
    return NotifyBase::Write(element);
}

// ---------------------------------------------------------------- the pair

NotifyBoth::NotifyBoth(const std::string& folder, ChannelMap given, uint32_t owner)
    : folder_(folder), owner_(owner), given_(std::move(given)) {}

std::unique_ptr<NotifyBoth> NotifyBoth::Create(uint32_t flags, const std::string& folder,
                                               NotifyEnvironment environment, uint32_t owner) {
    auto pair = std::make_unique<NotifyBoth>(folder, ChannelMap{}, owner);
    if (flags & kWinPopup) pair->AddChannel(std::make_shared<NotifyWinPopup>(environment));
    if (flags & kEmail) pair->AddChannel(std::make_shared<NotifyEmail>(environment));
    return pair;
}

void NotifyBoth::AddChannel(const std::shared_ptr<NotifyBase>& channel) {
    // A channel of the same name is replaced, so the pair holds at most one of each name.
    if (channel) channels_[channel->Name()] = channel;
}

NotifyEmail* NotifyBoth::Email() const {
    // Searches by type, not by name. The pointer stays owned by the map and is good only while the
    // channel remains in the pair.
    for (const auto& [name, c] : channels_)
        if (auto* e = dynamic_cast<NotifyEmail*>(c.get())) return e;
    return nullptr;
}

NotifyWinPopup* NotifyBoth::WinPopup() const {
    for (const auto& [name, c] : channels_)
        if (auto* w = dynamic_cast<NotifyWinPopup*>(c.get())) return w;
    return nullptr;
}

bool NotifyBoth::AcceptsReportKind(int kind) const {
    for (const auto& [name, c] : channels_)
        if (c->AcceptsReportKind(kind)) return true;
    return false;
}

bool NotifyBoth::IsEnabled() const {
    // One enabled channel is enough; a pair without channels answers false.
    for (const ChannelMap* map : {&channels_, &given_})
        for (const auto& [name, c] : *map)
            if (c->IsEnabled()) return true;
    return false;
}

void NotifyBoth::SetEnabled(bool on) {
    for (ChannelMap* map : {&channels_, &given_})
        for (const auto& [name, c] : *map) c->SetEnabled(on);
}

bool NotifyBoth::IsLongFormat() const {
    // One short-format channel makes the answer false, while a pair without channels answers true.
    for (const ChannelMap* map : {&channels_, &given_})
        for (const auto& [name, c] : *map)
            if (!c->IsLongFormat()) return false;
    return true;
}

bool NotifyBoth::AnyChannelAnswers(const std::function<bool(const NotifyWay&)>& question) const {
    for (const auto& [name, c] : channels_)
        if (question(*c)) return true;
    return false;
}

uint32_t NotifyBoth::EventMask() const {
    uint32_t mask = 0;
    // Disabled channels contribute too: masks 0x01 and 0x02 give 0x03.
    for (const auto& [name, c] : channels_) mask |= c->EventMask();
    return mask;
}

bool NotifyBoth::SetSubject(const std::u16string& text) {
    bool all = !channels_.empty();
    // The call stands before "&& all" so that every channel is reached even after a failure.
    // NotifyWinPopup refuses any subject, so a pair with one answers false though the e-mail
    // channel has stored its subject.
    for (const auto& [name, c] : channels_) all = c->SetSubject(text) && all;
    return all;
}

bool NotifyBoth::SetBody(int format, const std::u16string& text) {
    bool all = !channels_.empty();
    // The format doubles as the report kind: 1 reaches long-format channels and 0 short-format
    // ones. A channel passed over keeps its former body and does not affect the answer.
    for (const auto& [name, c] : channels_)
        if (c->AcceptsReportKind(format)) all = c->SetBody(format, text) && all;
    return all;
}

bool NotifyBoth::AddAttachment() {
    bool all = true;
    for (const auto& [name, c] : channels_) all = c->AddAttachment() && all;
    return all;
}

bool NotifyBoth::Send() {
    // No channels at all is a failure, but channels that are all disabled give true with nothing
    // sent.
    bool all = !channels_.empty();
    for (const auto& [name, c] : channels_)
        if (c->IsEnabled()) all = c->Send() && all;
    return all;
}

bool NotifyBoth::Apply() {
    if (owner_) return true;
    // An own channel that fails to load stops here, before any given channel is moved.
    for (const auto& [name, c] : channels_)
        if (!c->Load()) return false;
    for (auto it = given_.begin(); it != given_.end();) {
        if (it->second->Load()) {
            // The map takes its own share of the channel before erase drops the given one. A
            // channel that does not load stays in given_ for a later Apply.
            AddChannel(it->second);
            it = given_.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

std::string NotifyBoth::FilePath() const {
    // Building the object only works out the path; the file is not read until Root is called.
    return Tessarin::ConfigImpl(kNotifySetting, kNotifyFile, folder_).Path();
}

int NotifyBoth::Parse(const Processor::XmlElement& root) {
    for (const auto& child : root.children) {
        auto it = channels_.find(child->name);
        // Elements naming no own channel are skipped, and a channel without an element keeps its
        // settings. After an error, channels parsed earlier keep their new values.
        if (it == channels_.end()) continue;
        if (it->second->Parse(*child) == kParseError) return kParseError;
    }
    return kParsed;
}

bool NotifyBoth::Load() {
    // Comes first so that given channels are among the own ones when Parse looks them up by name;
    // its result does not decide the load.
    Apply();
    // Owns the tree that root points into, so it has to live until Parse is done.
    Tessarin::ConfigImpl file(kNotifySetting, kNotifyFile, folder_);
    const Processor::XmlElement* root = file.Root();
    return root && Parse(*root) == kParsed;
}

bool NotifyBoth::WriteInto(Processor::XmlElement& element) const {
    for (const auto& [name, c] : channels_) {
        // The map key becomes the element's name, which is what Parse searches for on reading.
        auto child = std::make_unique<Processor::XmlElement>(name);
        if (!c->Write(*child)) return false;
        element.AppendChild(std::move(child));
    }
    return true;
}

bool NotifyBoth::Save() {
    // Given channels not yet applied save themselves, as WriteInto covers only the own ones. A
    // failure here returns before the file is touched.
    if (!owner_)
        for (const auto& [name, c] : given_)
            if (!c->Save()) return false;
    Processor::XmlElement root("notify");
    if (!WriteInto(root)) return false;
    return Tessarin::ConfigImpl(kNotifySetting, kNotifyFile, folder_).Save(root);
}

}  // namespace Agent
