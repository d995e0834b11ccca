// The two relations every holder shares: the tree relation behind
// CompareTree and the display order behind IsLess.
#include <unicode/uchar.h>

#include "processor/file/holder_factory.h"

namespace Processor {

namespace {
// Relations of CompareDirectory.
constexpr int32_t kSameDirectory = 0;
constexpr int32_t kInsideDirectory = 1;

int32_t Relate(i_dir* a, i_dir* b) {
    return a ? a->CompareDirectory(b) : 2;
}

bool IsFileHolder(FileHolder* h) {
    return QueryFrom<FileRead>(h) || QueryFrom<FileWrite>(h);
}

bool IsDeviceHolder(FileHolder* h) {
    AutoRef<FolderRead> folder = QueryFrom<FolderRead>(h);
    return folder && folder->IsDevice();
}

bool TextBefore(const String& a, const String& b) {
    return a.caseCompare(b, U_FOLD_CASE_DEFAULT) < 0;
}
}  // namespace

int32_t CompareFileHolders(Interface* a, Interface* b) {
    AutoRef<FileHolderImplIBase> x = QueryFrom<FileHolderImplIBase>(a);
    AutoRef<FileHolderImplIBase> y = QueryFrom<FileHolderImplIBase>(b);
    if (!x || !y) return 0;
    const file_identifier* x_id = x->GetIdentifier();
    const file_identifier* y_id = y->GetIdentifier();
    if (!x_id) {
        int32_t r = Relate(x->GetDir(), y_id ? y->GetParentDir() : y->GetDir());
        if (!y_id) return r == kSameDirectory ? 1 : (r == kInsideDirectory ? 2 : 0);
        return r == kSameDirectory || r == kInsideDirectory ? 2 : 0;
    }
    if (!y_id) return 0;
    i_dir* parent = x->GetParentDir();
    int32_t r = Relate(parent, y->GetParentDir());
    if (r == kInsideDirectory) return 2;
    if (r != kSameDirectory) return 0;
    return parent->CompareIdentifiers(x_id, y_id) == 0 ? 1 : 0;
}

bool FileHolderLess(FileHolder* a, FileHolder* b) {
    bool a_file = IsFileHolder(a);
    bool b_file = IsFileHolder(b);
    if (a_file) return b_file && TextBefore(a->GetDisplayName(), b->GetDisplayName());
    if (b_file) return true;
    bool a_device = IsDeviceHolder(a);
    bool b_device = IsDeviceHolder(b);
    if (a_device != b_device) return a_device;
    if (a_device) return TextBefore(a->GetName(), b->GetName());
    return TextBefore(a->GetDisplayName(), b->GetDisplayName());
}

}  // namespace Processor
