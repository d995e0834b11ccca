// The logon page of a restore whose archive lies on a share: when the plan
// holds an operation that runs only after a restart, the run after the
// restart must reach the share again by itself, so the person types the
// share's user name and password (twice) before the summary. The logon is
// handed to the archive of the restore, whose batch form keeps it encoded,
// never in the clear; nothing here traces or logs it.
#pragma once

#include <cstdint>

class FXString;
struct FXQWizardPageDesc;

namespace RestoreLogonFlow {

// The decision before the page, the page and the decision after it.
constexpr int32_t kDecision = 3058;
constexpr int32_t kLogon = 3059;
constexpr int32_t kAfterLogon = 3060;

// Why the typed logon is refused (None: it is taken).
enum class Refusal { None, NoUserName, Mismatch };
Refusal check(const FXString& user, const FXString& password, const FXString& confirm);
// The text of the refusal's error box (empty for None).
FXString refusalText(Refusal refusal);

// Whether one of the planned operations of the layer needs a restart
// before it runs. The caller holds the layer for planning.
bool planNeedsRestartFirst();

// Page 3059 over the three texts, which outlive the page.
void describePage(FXQWizardPageDesc& desc, FXString* user, FXString* password, FXString* confirm);

}  // namespace RestoreLogonFlow
