// The network adapters of the Options dialog: one item for all adapters,
// which reads every interface's settings from the network layer when it is
// made and hands them all back when the dialog is confirmed, and one child
// item per interface whose page shows the adapter and edits its media type
// and its automatic or fixed addresses.
#pragma once

#include <cstdint>
#include <string>

#include "fox_supp/fxq_property_item.h"
#include "network/dhcp_net.h"

class FXCheckButton;
class FXComboBox;
class FXTextField;

// The network layer the items read and apply through: the one the program
// runs, or one made for the process on first use.
network::DHCPNet* TessarNetLayer();

class FXQNetPropertyItem : public FXQPropertyItem {
    FXDECLARE(FXQNetPropertyItem)
public:
    // Reads the interfaces (on a worker, the window kept alive) and adds
    // one child per interface in ascending name order.
    FXQNetPropertyItem(FXObject* owner, FXQPropertyItem* parent);
    // "icon_network_cards.png" of the resources.
    FXIcon* getIcon() override;
    // Checks every child; the first that fails ends it with false. Then
    // hands every child's record to the network layer; an error of the
    // network layer is shown and answers false (the dialog stays open).
    bool apply() override;

protected:
    FXQNetPropertyItem() = default;
};

class FXQInterfacePropertyItem : public FXQPropertyItem {
    FXDECLARE(FXQInterfacePropertyItem)
public:
    enum : uint32_t { AutoConfiguration = 10001 };

    FXQInterfacePropertyItem(FXObject* owner, const FXString& name,
                             const network::InterfaceInfo& record);

    // "icon_network_card_single.png" of the resources.
    FXIcon* getIcon() override;
    FXWindow* createPage(FXWindow* parent) override;
    // Leaving the page validates it; a wrong address keeps the page.
    bool leavePage() override { return check(); }
    bool apply() override { return true; }
    // Collects the page into the record: false (with the message, the field
    // selected and focused) when a field holds no address.
    bool check();

    const network::InterfaceInfo& record() const { return record_; }
    const std::string& interfaceName() const { return interfaceName_; }

    int32_t onCmdAuto(FXObject*, FXSelector, void*);

protected:
    FXQInterfacePropertyItem() = default;

private:
    enum Field { Ip, Mask, Suffix, Gateway1, Gateway2, Dns1, Dns2, Wins1, Wins2, kFields };
    // The failed field, or kFields when the page was collected.
    int32_t collect();
    void enableFields(bool on);
    void forgetPage();

    network::InterfaceInfo record_;
    std::string interfaceName_;
    FXTextField* fields_[kFields] = {};
    FXCheckButton* autoButton_ = nullptr;
    FXComboBox* media_ = nullptr;
};
