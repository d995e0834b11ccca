// Mark-up given as an element tree of the XML reader: elements become
// format calls with their attributes, texts become document text, "tooltip"
// children named tooltips; one named block can be replaced by a tree.
#include <algorithm>
#include <set>

#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/nls/message_format.h"
#include "processor/xml.h"
#include "toolkit/fx_window.h"

namespace {

std::u16string Wide(const std::string& s) {
    std::u16string out;
    for (char c : s) out += char16_t(uint8_t(c));
    return out;
}

// Tree text goes in as it is; the protection mark never enters a document.
void AppendText(std::u16string& to, const std::u16string& text) {
    for (char16_t c : text)
        if (c != Processor::kPatternQuote) to += c;
}

template <class Visit>
void EachBlock(Block& b, Visit visit) {
    visit(b);
    for (auto& c : b.children) EachBlock(*c, visit);
}

}  // namespace

const FXQTextFormat* FXQTextLayout::formatFor(const Processor::XmlElement& element) {
    const std::u16string name = Wide(element.name);
    if (const FXQTextFormat* f = findFormat(name)) return f;
    text_ += u"<" + name + u">";
    return nullptr;
}

void FXQTextLayout::defineTooltip(const Processor::XmlElement& element) {
    const std::u16string key = u"#" + element.GetAttribute("name");
    auto copy = std::make_shared<Processor::XmlElement>(element);
    copy->name = "text";
    auto& slot = tooltips_[key];
    // A second definition replaces the body inside the record earlier runs
    // point at.
    if (!slot) slot = std::make_unique<FXQTooltip>();
    slot->kind = 1;
    slot->text.clear();
    slot->element = std::move(copy);
}

bool FXQTextLayout::walk(const Processor::XmlElement& e, FXQTextFormat* format) {
    TagContext c;
    c.layout = this;
    c.style = &style_;
    c.words[0] = Wide(e.name);
    // The name and at most 11 attributes fit the words.
    size_t word = 1;
    for (const auto& [name, value] : e.attributes) {
        if (word + 1 >= c.words.size()) break;
        c.words[word++] = Wide(name);
        c.words[word++] = value;
    }
    c.count = int32_t(word - 1);
    c.position = int32_t(text_.size());
    auto handle = [&](int32_t code) {
        if (code == FXQTagResult::LineEnd) appendLineEnd();
        if (code == FXQTagResult::AppendOutput) text_ += c.output;
        runs_[int32_t(text_.size())] = style_;
    };
    handle(format->open(c));
    auto piece = [&](size_t i) { return i < e.texts.size() ? e.texts[i] : std::u16string(); };
    std::u16string pending = piece(0);
    for (size_t i = 0; i < e.children.size(); ++i) {
        const Processor::XmlElement& child = *e.children[i];
        if (child.name == "tooltip") {
            defineTooltip(child);
            continue;
        }
        FXQTextFormat* f = const_cast<FXQTextFormat*>(formatFor(child));
        if (!f) continue;
        const bool inl = f->isInline();
        if (!inl && !pending.empty() && pending.front() == u' ') pending.erase(0, 1);
        AppendText(text_, pending);
        if (!walk(child, f)) return false;
        pending = piece(i + 1);
        if (!inl && !pending.empty() && pending.back() == u' ') pending.pop_back();
    }
    AppendText(text_, pending);
    c.position = int32_t(text_.size());
    handle(format->close(c));
    return true;
}

bool FXQTextLayout::setElement(const Processor::XmlElement& root) {
    // The tree may be the body of one of this document's tooltips: the
    // old records live until the walk is done.
    const auto old = std::move(tooltips_);
    reset();
    FXQTextFormat* f = const_cast<FXQTextFormat*>(formatFor(root));
    if (!f) {
        reset();
        return false;
    }
    const bool ok = walk(root, f);
    closeAll();
    finishParse();
    return ok;
}

bool FXQTextLayout::replaceBlock(const std::u16string& id, const Processor::XmlElement* element) {
    auto named = named_.find(id);
    if (named == named_.end() || !named->second || !named->second->parent) return false;
    Block* old = named->second;
    Block* parent = old->parent;
    auto at = std::find_if(parent->children.begin(), parent->children.end(),
                           [&](const std::unique_ptr<Block>& b) { return b.get() == old; });
    if (at == parent->children.end()) return false;
    const FXQTextFormat* format = nullptr;
    if (element) {
        // Looked up before anything changes; an unknown name leaves the
        // document as it was.
        format = findFormat(Wide(element->name));
        if (!format) return false;
    }
    const size_t index = size_t(at - parent->children.begin());
    std::unique_ptr<Block> taken = std::move(*at);
    parent->children.erase(at);

    // Nothing may point into the old subtree any more: its names, the
    // hovered and saved hovered blocks, lines and objects.
    std::set<const Block*> gone;
    EachBlock(*taken, [&](Block& b) { gone.insert(&b); });
    for (auto it = named_.begin(); it != named_.end();)
        it = gone.count(it->second) ? named_.erase(it) : std::next(it);
    if (gone.count(hovered_)) hovered_ = nullptr;
    if (gone.count(savedHovered_)) savedHovered_ = nullptr;
    keyLink_ = -1;
    for (auto& [pos, p] : primitives_)
        if (gone.count(p->block)) p->block = parent;
    lines_.clear();

    // The old block's text goes (also when nothing takes its place: left
    // in, it would show as text of the parent); what follows it is set
    // aside with every table keyed by position, and put back shifted after
    // the walk.
    const int32_t start = taken->start, end = std::max(taken->start, taken->end);
    const std::u16string tail = text_.substr(size_t(std::min<int32_t>(end, int32_t(text_.size()))));
    text_.resize(size_t(std::min<int32_t>(start, int32_t(text_.size()))));
    std::map<int32_t, StyleState> tailRuns;
    for (auto it = runs_.lower_bound(start); it != runs_.end();) {
        if (it->first >= end) tailRuns.insert(*it);
        it = runs_.erase(it);
    }
    std::map<int32_t, std::unique_ptr<FXQPrimitive>> tailObjects;
    for (auto it = primitives_.lower_bound(start); it != primitives_.end();) {
        if (it->first >= end) tailObjects[it->first] = std::move(it->second);
        it = primitives_.erase(it);
    }
    auto cutRecords = [&](std::vector<FXQLinkRecord>& records) {
        std::vector<FXQLinkRecord> kept;
        for (const FXQLinkRecord& r : records)
            if (!(r.start >= start && r.end <= end && r.start < end)) kept.push_back(r);
        records = std::move(kept);
    };
    cutRecords(links_);
    cutRecords(anchors_);
    std::set<Block*> existing;
    EachBlock(*root_, [&](Block& b) { existing.insert(&b); });

    // The style the old block opened in, and the parent as the current block.
    const Block* saved = taken.get();
    while (saved && !saved->saved) saved = saved->parent;
    style_ = saved ? *saved->saved : base_;
    if (!saved) {
        for (const Block* a = parent; a; a = a->parent)
            if (a->saved) {
                style_ = *a->saved;
                break;
            }
    }
    current_ = parent;
    depth_ = 0;
    for (const Block* a = parent; a && a != root_.get(); a = a->parent) ++depth_;
    refused_ = 0;
    const size_t before = parent->children.size();
    const size_t oldLinks = links_.size(), oldAnchors = anchors_.size();
    const bool ok = !element || walk(*element, const_cast<FXQTextFormat*>(format));
    while ((current_ != parent || refused_ > 0) && current_ != root_.get()) closeBlock();
    current_ = root_.get();
    depth_ = refused_ = 0;
    const int32_t delta = int32_t(text_.size()) - end;
    text_ += tail;

    for (auto& [pos, st] : tailRuns) runs_[pos + delta] = st;
    for (auto& [pos, p] : tailObjects) primitives_[pos + delta] = std::move(p);
    auto shiftRecords = [&](std::vector<FXQLinkRecord>& records, size_t old) {
        for (size_t i = 0; i < old && i < records.size(); ++i) {
            if (records[i].start >= end) records[i].start += delta;
            if (records[i].end >= end) records[i].end += delta;
        }
    };
    shiftRecords(links_, oldLinks);
    shiftRecords(anchors_, oldAnchors);
    for (Block* b : existing) {
        if (b->start >= end) b->start += delta;
        if (b->end >= end) b->end += delta;
    }
    // The new blocks take the old one's place among the parent's children.
    std::vector<std::unique_ptr<Block>> made;
    for (size_t i = before; i < parent->children.size(); ++i)
        made.push_back(std::move(parent->children[i]));
    parent->children.resize(before);
    for (auto& b : made) normaliseSpans(*b);
    parent->children.insert(parent->children.begin() + std::ptrdiff_t(index),
                            std::make_move_iterator(made.begin()),
                            std::make_move_iterator(made.end()));
    root_->end = int32_t(text_.size());
    finishParse(false);
    if (owner_) owner_->update();
    return ok;
}

bool FXQTextLayout::replaceContent(const std::u16string& id, const Processor::XmlElement& element) {
    Block* block = findBlock(id);
    if (!block || block->end < block->start) return false;
    // Looked up before anything changes.
    const FXQTextFormat* format = findFormat(Wide(element.name));
    if (!format) return false;
    const int32_t start = block->start, end = block->end;
    const StyleState inside = styleAt(start);

    // What lay inside goes: the children with their names, hover and
    // objects, the text with its runs, links and anchors.
    std::vector<std::unique_ptr<Block>> taken = std::move(block->children);
    block->children.clear();
    std::set<const Block*> gone;
    for (auto& c : taken) EachBlock(*c, [&](Block& b) { gone.insert(&b); });
    for (auto it = named_.begin(); it != named_.end();)
        it = gone.count(it->second) ? named_.erase(it) : std::next(it);
    if (gone.count(hovered_)) hovered_ = nullptr;
    if (gone.count(savedHovered_)) savedHovered_ = nullptr;
    keyLink_ = -1;
    lines_.clear();
    const std::u16string tail = text_.substr(size_t(std::min<int32_t>(end, int32_t(text_.size()))));
    text_.resize(size_t(std::min<int32_t>(start, int32_t(text_.size()))));
    std::map<int32_t, StyleState> tailRuns;
    for (auto it = runs_.lower_bound(start); it != runs_.end();) {
        if (it->first >= end) tailRuns.insert(*it);
        it = runs_.erase(it);
    }
    std::map<int32_t, std::unique_ptr<FXQPrimitive>> tailObjects;
    for (auto it = primitives_.lower_bound(start); it != primitives_.end();) {
        if (it->first >= end) tailObjects[it->first] = std::move(it->second);
        it = primitives_.erase(it);
    }
    auto cutRecords = [&](std::vector<FXQLinkRecord>& records) {
        std::vector<FXQLinkRecord> kept;
        for (const FXQLinkRecord& r : records)
            if (!(r.start >= start && r.end <= end && r.start < end)) kept.push_back(r);
        records = std::move(kept);
    };
    cutRecords(links_);
    cutRecords(anchors_);
    // The blocks that stay, and whether each lies after the block (by
    // document order, for the empty ranges at the boundary).
    std::set<Block*> enclosing;
    for (Block* a = block; a; a = a->parent) enclosing.insert(a);
    std::vector<Block*> after;
    EachBlock(*root_, [&](Block& b) {
        if (!enclosing.count(&b) && b.serial > block->serial) after.push_back(&b);
    });

    // The new content is walked inside the block, in the style in force
    // at its start.
    style_ = inside;
    current_ = block;
    depth_ = 0;
    for (const Block* a = block; a && a != root_.get(); a = a->parent) ++depth_;
    refused_ = 0;
    const size_t oldLinks = links_.size(), oldAnchors = anchors_.size();
    const bool ok = walk(element, const_cast<FXQTextFormat*>(format));
    while ((current_ != block || refused_ > 0) && current_ != root_.get()) closeBlock();
    current_ = root_.get();
    depth_ = refused_ = 0;
    const int32_t delta = int32_t(text_.size()) - end;
    text_ += tail;

    for (auto& [pos, st] : tailRuns) runs_[pos + delta] = st;
    for (auto& [pos, p] : tailObjects) primitives_[pos + delta] = std::move(p);
    auto shiftRecords = [&](std::vector<FXQLinkRecord>& records, size_t old) {
        for (size_t i = 0; i < old && i < records.size(); ++i) {
            if (records[i].start >= end) records[i].start += delta;
            if (records[i].end >= end) records[i].end += delta;
        }
    };
    shiftRecords(links_, oldLinks);
    shiftRecords(anchors_, oldAnchors);
    for (Block* a : enclosing)
        if (a->end >= end) a->end += delta;
    for (Block* b : after) {
        b->start += delta;
        if (b->end >= 0) b->end += delta;
    }
    normaliseSpans(*block);
    root_->end = int32_t(text_.size());
    finishParse(false);
    repaintRect(root_->rect);
    return ok;
}

void FXQTextLayout::repaintRect(const FXQBox&) {
    if (owner_) owner_->update();
}
