// RestoreApp: the application of the recovery-disc program. Its run finds
// an image archive in the root of the first optical drive (asking for
// another disc while there is none), asks for the archive's password when
// it has one, plans a whole-disk copy of each archive disk onto the
// machine disk of the same number, asks once whether the listed machine
// disks may be overwritten (No is the default and writes nothing), commits
// with the progress window and shows the full-screen finish dialog.
//
// run answers the process status: 0 when the restore was committed, 1
// after a failure shown to the person, 2 when the person cancelled (the
// disc question, the password, the overwrite question, the progress
// window's Cancel, a Yes to stopping in the volume prompt).
#pragma once

#include <cstdint>
#include <memory>

#include "products/imager/dagui/fxq_da_app.h"

class ri_file;

namespace Kestrel {

namespace Status {
constexpr int32_t Restored = 0;
constexpr int32_t Failed = 1;
constexpr int32_t Cancelled = 2;
}  // namespace Status

}  // namespace Kestrel

class RestoreApp : public FXQDaApp {
    FXDECLARE(RestoreApp)
public:
    RestoreApp();
    ~RestoreApp() override;

    int32_t run() override;
    FXColor getBannerColor() override { return 0xFFCC6633; }
    uint32_t getDaInitOptions() override { return 0xC00; }

private:
    // The body: a status, and in failure the text to show.
    int32_t restore(FXString& failure);
    // The archive stream of the first optical drive, or null; notLast is
    // set when only a volume other than the last was seen. refusal is set
    // when the volumes on the disc are not this archive's whole set.
    std::unique_ptr<ri_file> findArchive(bool& notLast, FXString& refusal);
};
