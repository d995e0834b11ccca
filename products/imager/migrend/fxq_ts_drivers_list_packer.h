// The list of mass-storage drivers to install by force: the user picks an
// INF file on a driver disk, and every driver of the folder that holds it
// is listed as "description (manufacturer)". Drivers already listed (the
// same description and manufacturer) are not added again; Remove takes the
// selected rows out, Remove All (after a question) drops the whole list.
//
// The control edits the driver list the caller's reference holds (its
// hardshift page's working reference): an empty reference until the first
// driver is added, and emptied again by Remove All. The folder is read on
// a worker while the application is marked busy; the list itself is
// changed only on the GUI thread.
#pragma once

#include <cstdint>

#include "migrend/impl/driver_interfaces.h"
#include "toolkit/fx_packer.h"

class FXButton;
class FXList;

class FXQTSDriversListPacker : public FXVerticalFrame {
    FXDECLARE(FXQTSDriversListPacker)
public:
    enum : uint32_t { List = 62, Add = 63, Remove = 64, RemoveAll = 65 };
    using ListRef = Processor::AutoRef<Migrend::DriverList>;

    FXQTSDriversListPacker(FXComposite* parent, ListRef* working,
                           Processor::AutoRef<Migrend::DriverCallback> callback);
    ~FXQTSDriversListPacker() override;

    // The row text of a driver.
    static FXString RowText(Migrend::Driver* driver);

    // Fills the rows from the working list, keeping the current row.
    void refresh();

    FXList* getList() const { return list_; }
    FXButton* getAddButton() const { return add_; }
    FXButton* getRemoveButton() const { return remove_; }
    FXButton* getRemoveAllButton() const { return removeAll_; }
    const FXString& getLastPath() const { return lastPath_; }

    int32_t onCmdAdd(FXObject*, FXSelector, void*);
    int32_t onCmdRemove(FXObject*, FXSelector, void*);
    int32_t onCmdRemoveAll(FXObject*, FXSelector, void*);
    int32_t onUpdButton(FXObject*, FXSelector, void*);

protected:
    FXQTSDriversListPacker() = default;

private:
    // Adds the drivers of the new list that the working list lacks.
    void merge(ListRef found);

    FXList* list_ = nullptr;
    FXButton* add_ = nullptr;
    FXButton* remove_ = nullptr;
    FXButton* removeAll_ = nullptr;
    FXString lastPath_;
    ListRef* working_ = nullptr;
    Processor::AutoRef<Migrend::DriverCallback> callback_;
};
