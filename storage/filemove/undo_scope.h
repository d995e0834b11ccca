// Undo scopes of partition operations: a split's check mode makes its
// partition changes in the administration state, reads what they give and
// takes them back. UndoDaApiParametrs keeps the selection (computer,
// current disk, holder id) and puts it back; UndoDaApi also marks the
// journal and moves its cursor back to the mark at the end. Opened
// inactive (execute mode) both leave everything as it is, so that one code
// path serves both modes.
//
// The order at the end is fixed: undo in the journal, drop the redo part,
// "tmp" on, then the selection back on the rebuilt layout: "computer"
// (when it changed), "cur_disk", "id" — choosing a computer clears its
// disk and holder, so the narrowest comes last. A layout rebuilt by the
// undo may number its holders anew; the holder is then found again by the
// sector it begins at. The scope ends on every
// path out of its block, also when an error is thrown.
#pragma once

#include <cstdint>

namespace quarta_operation {

class AdminState;

class UndoDaApiParametrs {
public:
    UndoDaApiParametrs(AdminState& state, bool restore);
    virtual ~UndoDaApiParametrs();
    UndoDaApiParametrs(const UndoDaApiParametrs&) = delete;
    UndoDaApiParametrs& operator=(const UndoDaApiParametrs&) = delete;

protected:
    AdminState& state_;

private:
    bool restore_;
    uint64_t computer_ = 0, cur_disk_ = 0, id_ = 0;
    uint64_t begin_ = 0;  // of the selected holder, to find it again
};

class UndoDaApi : public UndoDaApiParametrs {
public:
    UndoDaApi(AdminState& state, bool active);
    ~UndoDaApi() override;
    // Undoes now (once); the destructor does it otherwise.
    void Finish();

private:
    bool active_;
};

}  // namespace quarta_operation
