/*
 * Defines the last page's class data, with no message map.
 */
#include "products/imager/wizards/tests/option_stage.h"

FXIMPLEMENT(OptionLastPage, FXQWizardPage, nullptr, 0)
