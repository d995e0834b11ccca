// How the restore's planning steps tell the person of a refusal and ask
// before something risky: an error box, and a question that only Yes
// answers with true. The wizard shows real boxes (RestoreBoxAsker); the
// texts arrive as mark-up with every outside text already protected.
#pragma once

#include "toolkit/fx_string.h"

class RestoreAsker {
public:
    virtual ~RestoreAsker() = default;
    virtual void error(const FXString& text) = 0;
    virtual bool confirm(const FXString& text) = 0;
};
