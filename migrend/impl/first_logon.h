// The first-logon helper: a batch of operations for the restored Windows
// system to run at its first logon (the mini-setup), written as
// "System32\qministp.dll.xml" of the target's Windows folder, and the
// helper programs that read it, copied into "System32" and registered in
// the target's offline registry.
//
// The batch file is UTF-8 with a byte-order mark, lines ending in CR LF,
// root "batch", one "MiniSetup" element per mini-setup statement in batch
// order (nested batches flattened, statements of other kinds left out). It
// is written under a temporary name, read back and compared, and only then
// renamed to its own name: a cut or empty file (a full volume) is never
// taken as written, and the helper is registered only over a whole file.
//
// Registration (RegisterFirstLogonHelper):
// - The helpers "qministp.dll" (the logon library) and "mset_srv.exe" (its
//   service) are found among the program's resources, loose or in its
//   archive (Processor::LookupResource). A 64-bit target takes the member
//   "<name>_x64.<ext>" of the file found, read as a ZIP archive. A helper
//   not found is traced at level 4 and nothing is registered.
// - Both hives are opened, and the Winlogon key of SOFTWARE and the
//   services key of SYSTEM's current control set found, before anything is
//   copied or changed: when either is missing neither hive changes. SYSTEM
//   gets the service "mini_setup" and is committed first; then SOFTWARE's
//   "GinaDLL" becomes "qministp.dll", its former data kept in
//   "QorvaneMiniSetup" unless "GinaDLL" already named the helper (a second
//   registration keeps the original library). A failed commit is traced.
#pragma once

#include <memory>

#include "file/dir.h"
#include "migrend/impl/driver_interfaces.h"

namespace Migrend {

// Finds one helper program by its file name; the caller deletes the file.
using HelperLookup = si_file* (*)(const char* name);

class GinaDemon {
public:
    virtual ~GinaDemon() = default;
    virtual void AddOperation(Processor::AutoRef<Processor::Operation> operation) = 0;
    virtual void PrependOperation(Processor::AutoRef<Processor::Operation> operation) = 0;
    // Writes the batch file into the Windows folder and registers the
    // helper; true when the file was written whole.
    virtual bool InstallHelper(rio_dir* windows) = 0;
};

// lookup: how the helper programs are found (LookupResource unless given).
std::unique_ptr<GinaDemon> CreateGinaDemon(HelperLookup lookup = nullptr);

// True when the helpers were copied and both hives committed.
bool RegisterFirstLogonHelper(rio_dir* windows, HelperLookup lookup = nullptr);

}  // namespace Migrend
