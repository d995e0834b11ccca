/*
 * Lets the user view and edit the settings of the network adapters. Making the top item reads the
 * interfaces from the network layer and turns each into a child item with its own copy of the
 * record. A child's page is filled from that record, and collect() writes the page back into it,
 * both when the page is left and on apply. Apply first checks the children and only then sends
 * their records on, together in one map. A child's widget pointers are set from createPage until
 * forgetPage; while they are null, the record stands as it is.
 */
#include "products/tessar/fxq_net_property_item.h"

#include <map>

#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_message_box.h"
#include "processor/catalogue.h"
#include "processor/error.h"
#include "processor/nls/error_format.h"
#include "processor/nls/message_format.h"
#include "products/tessar/net_address_text.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_combo_box.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_scroll_area.h"
#include "toolkit/fx_text_field.h"

namespace {

// An entry that is present but empty counts as missing, so the fallback covers both cases.
FXString Message(uint32_t n, const char16_t* fallback) {
    const char16_t* text = Processor::MessageText(n);
    return FXString(text && *text ? text : fallback);
}

FXString Utf8(const std::string& s) {
    return FXString(icu::UnicodeString::fromUTF8(s));
}

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

FXString Ascii(const char* s) {
    return FXString::fromNarrow(s, nullptr);
}

// The media types by code, with their catalogue texts.
constexpr int32_t kMediaTypes = 7;
// The catalogue numbers run downwards: code 0 asks for 2294, code 6 for 2288. The code indexes the
// table directly, so it must lie in 0 to 6, which the loop in createPage keeps to.
FXString MediaText(int32_t code) {
    static const char16_t* const texts[kMediaTypes] = {
        u"Use Auto-Negotiation", u"10 Mbps Half-Duplex",  u"10 Mbps Full-Duplex",
        u"100 Mbps Half-Duplex", u"100 Mbps Full-Duplex", u"1000 Mbps Half-Duplex",
        u"1000 Mbps Full-Duplex"};
    return Message(uint32_t(2294 - code), texts[code]);
}

// Prefers the application of the owner's window; an owner that is no window, or whose application
// is of another class, falls back to the single instance.
FXQorvaneApp* AppOf(FXObject* owner) {
    if (auto* w = dynamic_cast<FXWindow*>(owner))
        if (auto* app = dynamic_cast<FXQorvaneApp*>(w->getApp())) return app;
    return FXQorvaneApp::instance();
}

// The worker function takes one untyped pointer, so the network layer and the map it fills travel
// together in this struct.
struct ReadJob {
    network::DHCPNet* net;
    std::map<std::string, network::InterfaceInfo> interfaces;
};

int32_t ReadInterfaces(void* p) {
    auto* job = static_cast<ReadJob*>(p);
    job->net->getInterfaces(job->interfaces, true, true);
    return 1;
}

struct ApplyJob {
    network::DHCPNet* net;
    std::map<std::string, network::InterfaceInfo> settings;
};

int32_t ApplySettings(void* p) {
    auto* job = static_cast<ApplyJob*>(p);
    job->net->applySettings(job->settings);
    return 1;
}

void ShowStatus(FXQorvaneApp* app, const char16_t* text) {
    FXQStatus status;
    status.flags = FXQStatusFlag::Text;
    status.second = Processor::String(text);
    app->setStatus(status);
}

// A picture of the resources, through the application's loader (0x210:
// an icon with its transparent colour).
FXIcon* Picture(FXObject* owner, const char16_t* name) {
    FXQorvaneApp* app = AppOf(owner);
    return app ? dynamic_cast<FXIcon*>(app->getIcon(FXString(name), 0x210)) : nullptr;
}

constexpr uint32_t kLabel = 0x108000;

FXLabel* Label(FXWindow* parent, const FXString& text) {
    return new FXLabel(parent, text, nullptr, kLabel, 0, 0, 0, 0, 2, 2, 2, 2);
}

}  // namespace

network::DHCPNet* TessarNetLayer() {
    // The current layer is asked for on each call, so one that the program sets up later takes
    // precedence over the one made here. The caller does not own the result.
    if (auto* net = dynamic_cast<network::DHCPNet*>(network::NetConfig::Current())) return net;
    // Lives as long as the process: the network clients it starts outlive
    // every window.
    static network::DHCPNet* own = new network::DHCPNet();
    return own;
}

FXIMPLEMENT_ABSTRACT(FXQNetPropertyItem, FXQPropertyItem, nullptr, 0)

FXQNetPropertyItem::FXQNetPropertyItem(FXObject* owner, FXQPropertyItem*)
    : FXQPropertyItem(owner, Message(2447, u"Network adapters"), nullptr) {
    FXQorvaneApp* app = AppOf(owner);
    ReadJob job{TessarNetLayer(), {}};
    {
        // The inner block ends the busy guard before the child items are made.
        AppBusyGuard busy(app);
        ShowStatus(app, u"Loading the network connection setting...");
        // The job lives on this stack frame and its map is read right below, so this relies on
        // executeAsync returning only when the worker is done.
        app->executeAsync(&ReadInterfaces, &job);
    }
    for (const auto& [name, record] : job.interfaces)
        children().push_back(new FXQInterfacePropertyItem(owner, Utf8(name), record));
}

FXIcon* FXQNetPropertyItem::getIcon() {
    return Picture(getOwner(), u"icon_network_cards.png");
}

bool FXQNetPropertyItem::apply() {
    ApplyJob job{TessarNetLayer(), {}};
    for (FXQPropertyItem* child : children()) {
        auto* item = dynamic_cast<FXQInterfacePropertyItem*>(child);
        if (!item) continue;
        // Nothing reaches the network layer until the loop has passed every child. A child without
        // an open page passes with the record it holds, so the settings of unedited adapters are
        // sent as well.
        if (!item->check()) return false;
        std::string name = item->interfaceName();
        if (name.size() > 255) name.resize(255);
        job.settings[name] = item->record();
    }
    FXQorvaneApp* app = AppOf(getOwner());
    try {
        // The guard belongs to the try block, so it is already gone when the handler opens its
        // message box.
        AppBusyGuard busy(app);
        ShowStatus(app, u"Saving the network connection setting...");
        app->executeAsync(&ApplySettings, &job);
    } catch (const Common::Error& error) {
        // The dialog stays open over what the network layer said.
        FXQMessageBoxParams box;
        box.owner = dynamic_cast<FXWindow*>(getOwner());
        box.style = FXQBoxStyle::Error;
        box.text = FXString(Processor::ProtectMarkup(Processor::ErrorText(error)));
        box.buttons = FXQBoxButton::Ok;
        FXQMessageBox::run(box);
        return false;
    }
    return true;
}

namespace {
const FXMapEntry kInterfaceItemMap[] = {
    FXMAPFUNC(MsgCommand, FXQInterfacePropertyItem::AutoConfiguration, FXQInterfacePropertyItem,
              onCmdAuto),
};
}  // namespace

FXIMPLEMENT_ABSTRACT(FXQInterfacePropertyItem, FXQPropertyItem, kInterfaceItemMap,
                     sizeof(kInterfaceItemMap) / sizeof(kInterfaceItemMap[0]))

FXQInterfacePropertyItem::FXQInterfacePropertyItem(FXObject* owner, const FXString& name,
                                                   const network::InterfaceInfo& record)
    : FXQPropertyItem(owner, name, nullptr), record_(record), interfaceName_(Narrow(name)) {}

FXIcon* FXQInterfacePropertyItem::getIcon() {
    return Picture(getOwner(), u"icon_network_card_single.png");
}

FXWindow* FXQInterfacePropertyItem::createPage(FXWindow* parent) {
    // Drops the pointers to the widgets of an earlier page before new ones are stored.
    forgetPage();
    auto* scroll = new FXScrollWindow(parent, 0xC00);
    auto* m = new FXMatrix(scroll, 2, 0x20400, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    const auto textField = [m] {
        return new FXTextField(m, 15, nullptr, 0, 0x10001000, 0, 0, 0, 0, 2, 2, 2, 2);
    };
    Label(m, Ascii("Network adapter:"));
    const std::string& description = record_.netdev_second;
    Label(m, Utf8(description.empty() ? interfaceName_ : description));
    Label(m, Ascii("Hardware address:"));
    Label(m, Ascii(record_.mac.c_str()));
    Label(m, Ascii("Status:"));
    Label(m, Ascii(Tessar::LinkStatusText(record_.link).c_str()));
    Label(m, Ascii("Media type:"));
    media_ = new FXComboBox(m, 1, kMediaTypes, nullptr, 0, 0x103400, 0, 0, 0, 0, 2, 2, 2, 2);
    // A card that cannot be asked (-1) offers no choice, like one that
    // supports nothing.
    const uint32_t supported = record_.supported_modes < 0 ? 0u : uint32_t(record_.supported_modes);
    for (int32_t code = 0; code < kMediaTypes; ++code) {
        // Bit n of the mask stands for media code n. With 0x19, bits 0, 3 and 4 are set, so the
        // box offers auto-negotiation and both 100 Mbps types.
        if (!(supported & (1u << code))) continue;
        // The code is kept as the item's data because positions and codes differ once a type is
        // skipped: in the example above, position 2 holds code 4. collect() reads the code back
        // from there.
        const int32_t at =
            media_->appendItem(MediaText(code), reinterpret_cast<void*>(intptr_t(code)));
        if (code == record_.link_mode) media_->selectItem(at);
    }
    if (media_->getNumItems() == 0) media_->disable();
    autoButton_ = new FXCheckButton(m, Ascii("Auto configuration"), this, AutoConfiguration,
                                    0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
    // The matrix has two columns, so a row with a single widget needs an empty label to keep the
    // following captions in the first column.
    Label(m, FXString());
    Label(m, Ascii("DHCP:"));
    Label(m, Ascii(record_.lease_posted ? "Used" : "Not used"));
    Label(m, Ascii("IP address:"));
    fields_[Ip] = textField();
    Label(m, Ascii("Subnet mask:"));
    fields_[Mask] = textField();
    Label(m, Ascii("DNS suffix:"));
    fields_[Suffix] = textField();
    const char* lists[3] = {"Default gateways:", "DNS servers:", "WINS servers:"};
    // Each list takes two neighbouring fields, so this arithmetic depends on the order of the
    // Field enum: i = 1 gives Gateway1 + 2, which is Dns1, and Gateway2 + 2, which is Dns2.
    for (int32_t i = 0; i < 3; ++i) {
        Label(m, Ascii(lists[i]));
        fields_[Gateway1 + 2 * i] = textField();
        Label(m, FXString());
        fields_[Gateway2 + 2 * i] = textField();
    }
    // Filling from the record.
    autoButton_->setCheck((record_.flags & 0xFF) ? 1 : 0);
    fields_[Ip]->setText(Ascii(record_.address.c_str()));
    fields_[Mask]->setText(Ascii(record_.mask.c_str()));
    fields_[Suffix]->setText(Utf8(record_.domain));
    const std::vector<std::string>* values[3] = {&record_.routers, &record_.name_servers,
                                                 &record_.wins_servers};
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t k = 0; k < 2; ++k)
            if (size_t(k) < values[i]->size())
                fields_[Gateway1 + 2 * i + k]->setText(Ascii((*values[i])[size_t(k)].c_str()));
    // Brings the fields in line with the check button for the first display; later clicks do the
    // same through onCmdAuto.
    enableFields((record_.flags & 0xFF) == 0);
    return scroll;
}

int32_t FXQInterfacePropertyItem::onCmdAuto(FXObject*, FXSelector, void* data) {
    // The check button sends its new state as the data: null means unticked, which opens the
    // address fields for typing.
    enableFields(data == nullptr);
    return 0;
}

void FXQInterfacePropertyItem::enableFields(bool on) {
    for (FXTextField* f : fields_)
        if (f) on ? f->enable() : f->disable();
}

void FXQInterfacePropertyItem::forgetPage() {
    for (FXTextField*& f : fields_) f = nullptr;
    autoButton_ = nullptr;
    media_ = nullptr;
}

int32_t FXQInterfacePropertyItem::collect() {
    // Without a page there is nothing to collect, and this counts as success. The test also
    // protects the field pointers below, which are null at the same time as the button.
    if (!autoButton_) return kFields;
    // The work is done on a copy, so a wrong address further down leaves the record untouched,
    // media type included.
    network::InterfaceInfo copy = record_;
    // A disabled box, meaning the card offered no types, keeps the link mode that was read.
    if (media_ && media_->isEnabled() && media_->getCurrentItem() >= 0)
        copy.link_mode =
            int(reinterpret_cast<intptr_t>(media_->getItemData(media_->getCurrentItem())));
    // With automatic configuration the address fields are neither checked nor stored: mistyped
    // text in them does not block the dialog, and the record keeps its former addresses.
    if (autoButton_->getCheck()) {
        copy.flags = 15;
        record_ = copy;
        return kFields;
    }
    copy.flags = 0;
    // Writes the output only when the text passes the check, and tells by its result whether the
    // caller must report this field.
    const auto address = [&](int32_t field, bool mask, std::string& out) {
        const auto value = Tessar::CheckAddressText(Narrow(fields_[field]->getText()), mask);
        if (!value) return false;
        out = *value;
        return true;
    };
    if (!address(Ip, false, copy.address)) return Ip;
    if (!address(Mask, true, copy.mask)) return Mask;
    copy.domain = Tessar::CutUtf8(Narrow(fields_[Suffix]->getText()), 255);
    std::vector<std::string>* lists[3] = {&copy.routers, &copy.name_servers, &copy.wins_servers};
    for (int32_t i = 0; i < 3; ++i) {
        lists[i]->clear();
        for (int32_t k = 0; k < 2; ++k) {
            std::string value;
            // For i = 2 and k = 1 this is Gateway1 + 5, which is Wins2; on failure the same number
            // tells check() which field to focus.
            const int32_t field = Gateway1 + 2 * i + k;
            if (!address(field, false, value)) return field;
            // Empty values are left out, so the list closes up: a blank first gateway with a
            // filled second one gives a list of one entry, which the next page shows in the first
            // field.
            if (!value.empty()) lists[i]->push_back(value);
        }
    }
    record_ = copy;
    return kFields;
}

bool FXQInterfacePropertyItem::check() {
    const int32_t failed = collect();
    // A result other than kFields is a valid index into fields_, and it occurs only while the page
    // exists, so the field can be used below.
    if (failed != kFields) {
        FXQMessageBoxParams box;
        box.owner = dynamic_cast<FXWindow*>(getOwner());
        box.style = FXQBoxStyle::Error;
        box.text = Message(1342,
                           u"Failed to save the network properties. Some addresses are "
                           u"incorrect.");
        box.buttons = FXQBoxButton::Ok;
        FXQMessageBox::run(box);
        // Done after the message box has closed, so that the focus ends up on the wrong field.
        fields_[failed]->selectWholeText();
        fields_[failed]->setFocus();
        return false;
    }
    // The record now holds the page's values. Forgetting the widgets makes a later check, such as
    // the one in apply after the page was left, pass without touching them.
    forgetPage();
    return true;
}
