/*
 * Builds a shell page that shows one mark-up text from the UI description in a coloured text view.
 * The description is loaded on each build, and the text is found by the page's id.
 */
#include "products/tessar/fxq_ts_shell_layout.h"

#include "fox_supp/fxq_shell_window.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_xml_ui.h"
#include "fox_supp/fxq_xml_ui_window.h"
#include "toolkit/fx_packer.h"

FXQTSShellLayoutCategoryPage::FXQTSShellLayoutCategoryPage(FXWindow* owner, std::string textId,
                                                           uint32_t value)
    : FXQShellLayoutBase(owner, value), textId_(std::move(textId)) {}

FXWindow* FXQTSShellLayoutCategoryPage::createCategoryView(FXWindow* parent) {
    auto* frame = new FXHorizontalFrame(parent, 0xc00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // Links of the text run their verbs through the shell.
    view_ = new FXQTextView(frame, getOwner(), FXQShellWindow::ID_EXECUTE_VERB, 0xc00);
    view_->setBackColor(FXColorRef::makeColor(0xffd67563));
    view_->setTextColor(0xffffffff);
    const auto description = FXQXMLShellWindow::loadDescription("tessar.xml");
    if (description && description->Root()) {
        // Widens the id byte by byte, which is right for plain ASCII ids such as "local_tasks" but
        // does not decode UTF-8.
        std::u16string id(textId_.begin(), textId_.end());
        if (const Processor::XmlElement* text =
                findChildElement(description->Root(), "uxml:text", "id", id))
            view_->setTextNode(*text);
    }
    return frame;
}
