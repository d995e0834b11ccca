// The file browser over real folders made by the test: every entry listed
// once with its kind and texts, links resolved one level, the sort classes,
// items by name, copies of deleted files, the same entry reached twice,
// filters and file types, the history in the settings file, folder watches
// and the write check.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "file/dir_watch.h"
#include "file/mount/volume/removable_handlers.h"
#include "file/mount/volume/share_access.h"
#include "file/mount/volume/standin/device_control_standin.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_watch.h"
#include "fox_supp/fxq_registry.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/errors_runtime.h"
#include "processor/platform.h"
#include "processor/string.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_settings.h"

namespace {

namespace K = FXQFileKind;

// The length goes in with the pointer, so the conversion does not have to look for a terminator.
// Expectations compare the result with plain byte literals, and a mismatch prints as readable
// UTF-8.
std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text(), s.length()).toUTF8String(out);
    return out;
}

// A mark-up text as it reads: without the marks that keep outside text
// plain.
std::string Shown(const FXString& s) {
    // The copy drops U+F800 and nothing else. Real mark-up around a text would stay in the result
    // and fail the comparison with the plain expected text.
    FXString plain;
    for (int32_t i = 0; i < s.length(); ++i)
        if (s[i] != u'\xF800') plain += FXString::fromChar(s[i]);
    return Narrow(plain);
}

FXString Wide(const std::string& s) {
    return FXString::fromNarrow(s.c_str(), "UTF-8");
}

// A file that cannot be opened reads as an empty string, so a comparison with expected bytes fails
// for a missing file as well as for wrong contents.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An existing file is truncated and rewritten. The temporary stream closes at the end of the
// statement, so the bytes are in the file before the next line of a test looks at it.
void Touch(const std::string& path, const std::string& bytes = "x") {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A folder with files (hidden ones too), folders, links to a file and to a
// folder, a dangling link, a link to itself, a FIFO and a socket.
class Tree {
public:
    // The folder itself ends up with 14 entries: six files, two folders, four links, the FIFO and
    // the socket. inner.txt lies one level down and does not count. A new entry here changes the
    // numbers that the listing tests expect.
    Tree() {
        for (const char* f :
             {"archive.tar.gz", ".profile", "README", "notes.txt", "PHOTO.JPG", "setup.exe"})
            Touch(dir.File(f));
        mkdir(dir.File("sub").c_str(), 0755);
        Touch(dir.File("sub/inner.txt"));
        mkdir(dir.File(".cache").c_str(), 0755);
        // The link targets are relative, so they resolve against the folder that holds the link
        // and not against the directory the test runs in.
        EXPECT_EQ(symlink("notes.txt", dir.File("link_file").c_str()), 0);
        EXPECT_EQ(symlink("sub", dir.File("link_dir").c_str()), 0);
        EXPECT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
        EXPECT_EQ(symlink("loop", dir.File("loop").c_str()), 0);
        EXPECT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        // The address starts out zeroed and the copy below stops one byte short of the array, so
        // the path stays terminated. The length check comes first because a cut path would bind
        // the socket under another name.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string p = dir.File("sock");
        EXPECT_LT(p.size(), sizeof addr.sun_path);
        p.copy(addr.sun_path, sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Closing the descriptor leaves the bound name in the folder, so the entry is still there
        // to be listed as a socket.
        close(s);
    }
    TestSupport::TempDir dir;
};

using Items = std::map<std::string, std::unique_ptr<FXQFileBrowserItem>>;

// The children of an item by their stored names, and how many came.
size_t List(FXQFileBrowser& b, const FXQBrowserItem* parent, Items& out, uint32_t flags = 1) {
    // The iterator may be null, which counts as an empty listing. The result is added to the map
    // without clearing it, so a test can gather several folders in one map.
    std::unique_ptr<FXQBrowser::iterator> it(b.createChildIterator(parent, flags));
    size_t n = 0;
    for (; it && it->hasMore(); it->next()) {
        const auto* f = AsFileItem(it->current());
        // EXPECT_NE does not leave the function, so the following test keeps a wrong item type
        // from being dereferenced.
        EXPECT_NE(f, nullptr);
        if (!f) continue;
        ++n;
        // The map owns a clone, because the iterator and its current item do not outlast this
        // function. Two entries of one name would share a slot here but still count twice in n,
        // which is why a test compares both numbers: 14 counted and 14 stored means no duplicates.
        out[Narrow(f->storedName())].reset(static_cast<FXQFileBrowserItem*>(f->clone()));
    }
    return n;
}

// The members are declared in the order they depend on each other. The folder tree exists before
// the directory object over it, and destruction runs the other way round, after TearDown has let
// go of the browser.
class FileBrowserTest : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        top.reset(new posix_dir(tree.dir.Path()));
        browser = new FXQFileBrowser(top.get(), qapp_);
        // The browser is counted by reference. This one reference belongs to the test and is given
        // back by Release in TearDown, so tests do not delete the browser.
        browser->AddRef();
    }
    void TearDown() override {
        // A test that releases the browser itself must set the pointer to null, or the reference
        // would be given back twice. The release comes before the base TearDown because the
        // browser was made with the stage's application object.
        if (browser) browser->Release();
        browser = nullptr;
        QKit::Stage::TearDown();
    }
    Tree tree;
    std::unique_ptr<posix_dir> top;
    FXQFileBrowser* browser = nullptr;
};

TEST_F(FileBrowserTest, EveryEntryOnceWithItsKindAndTexts) {
    Items items;
    EXPECT_EQ(List(*browser, browser->getRoot(), items), 14u);
    EXPECT_EQ(items.size(), 14u);
    // The stored kind describes the entry itself and the other kind what it leads to. A link to a
    // folder is therefore stored as 5 but has kind 128, while the link to itself stays 5 in both
    // after one level.
    struct Case {
        const char* name;
        int32_t stored;
        int32_t kind;
        bool exists;
        bool hidden;
        const char* display;
        const char* type;
    };
    // The type text takes what follows the last dot in capitals, so archive.tar.gz gives "GZ
    // File". README has no extension and leaves " File" with its leading space. link_file is
    // displayed under its own name but typed by its target, notes.txt, hence "TXT File". The
    // dangling link has kind 0 like a file, yet does not exist.
    const Case cases[] = {
        {"archive.tar.gz", 0, 0, true, false, "archive.tar.gz", "GZ File"},
        {".profile", 0, 0, true, true, ".profile", "Unknown File"},
        {"README", 0, 0, true, false, "README", " File"},
        {"notes.txt", 0, 0, true, false, "notes.txt", "TXT File"},
        {"sub", 128, 128, true, false, "sub", "File Folder"},
        {".cache", 128, 128, true, true, ".cache", "File Folder"},
        {"link_file", 5, 0, true, false, "link_file", "TXT File"},
        {"link_dir", 5, 128, true, false, "link_dir", "File Folder"},
        {"dangling", 5, 0, false, false, "dangling", " File"},
        {"loop", 5, 5, true, false, "loop", "Symbolic Link"},
        {"fifo", 3, 3, true, false, "fifo", "FIFO"},
        {"sock", 4, 4, true, false, "sock", "Socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = items.find(c.name);
        // The assertion must come before the iterator is dereferenced. It ends the whole test, so
        // the cases after a missing entry are not reached.
        ASSERT_NE(found, items.end());
        const FXQFileBrowserItem* item = found->second.get();
        EXPECT_EQ(item->storedKind(), c.stored);
        EXPECT_EQ(item->getKind(), c.kind);
        EXPECT_EQ(item->exists(), c.exists);
        EXPECT_EQ((item->getFlags() & FXQFileBrowserItem::Hidden) != 0, c.hidden);
        EXPECT_EQ(Narrow(browser->getDisplayText(item)), c.display);
        EXPECT_EQ(Shown(browser->getTypeText(item)), c.type);
    }
    // A link's name and directory are its target's, one level.
    EXPECT_EQ(Narrow(items["link_file"]->getName()), "notes.txt");
    // The full name of a folder ends in a slash, that of a file does not. Comparisons of folder
    // names in the other tests add the slash for the same reason.
    EXPECT_EQ(Narrow(items["link_dir"]->getFullName()), tree.dir.File("sub") + "/");
    EXPECT_EQ(items["dangling"]->getDirectory(), nullptr);
}

TEST_F(FileBrowserTest, AListingEndsAfterTheLastEntry) {
    // The folder is made after SetUp built the browser and still appears in the listing, so the
    // entries are read when the iterator runs and not when the browser is constructed.
    mkdir(tree.dir.File("empty").c_str(), 0755);
    Items items;
    List(*browser, browser->getRoot(), items);
    Items inside;
    EXPECT_EQ(List(*browser, items["empty"].get(), inside), 0u);
    EXPECT_EQ(List(*browser, items["sub"].get(), inside), 1u);
    EXPECT_EQ(inside.count("inner.txt"), 1u);
}

TEST_F(FileBrowserTest, TheTypeTextIsMarkupThatKeepsTheExtensionPlain) {
    Touch(tree.dir.File("x.<b>"));
    Items items;
    List(*browser, browser->getRoot(), items);
    ASSERT_EQ(items.count("x.<b>"), 1u);
    // Narrow is used here and not Shown, because the marks are the very thing under test. The
    // first check fixes the exact text, with the extension raised from <b> to <B>. The second
    // proves that plainInMarkup really changed it, since otherwise the first would hold for raw
    // mark-up too.
    const std::string type = Narrow(browser->getTypeText(items["x.<b>"].get()));
    EXPECT_EQ(type, Narrow(FXQBrowser::plainInMarkup(FXString(u"<B>"))) + " File");
    EXPECT_NE(type, "<B> File");
}

TEST_F(FileBrowserTest, FoldersSortBeforeFiles) {
    Items items;
    List(*browser, browser->getRoot(), items);
    const FXQBrowserItem* folder = items["sub"].get();
    const FXQBrowserItem* file = items["README"].get();
    EXPECT_GT(browser->compareItems(file, FXString(u"a"), folder, FXString(u"b")), 0);
    EXPECT_LT(browser->compareItems(folder, FXString(u"b"), file, FXString(u"a")), 0);
    // Within a class the texts decide.
    EXPECT_GT(browser->compareItems(items["notes.txt"].get(), FXString(u"notes.txt"), file,
                                    FXString(u"README")),
              0);
    // The values probe the borders of class 2: 129 and 137 belong to it, while 128 and 138 next to
    // them are in class 1. A bare link kind, 5, sorts with the files.
    struct Case {
        int32_t kind, cls;
    } cases[] = {{0, 0}, {5, 0}, {128, 1}, {129, 2}, {131, 2}, {137, 2}, {138, 1}, {142, 1}};
    for (const Case& c : cases) EXPECT_EQ(FXQFileBrowser::sortClass(c.kind), c.cls) << c.kind;
}

TEST_F(FileBrowserTest, ItemsByNameWithAndWithoutMustExist) {
    const FXQBrowserItem* root = browser->getRoot();
    std::unique_ptr<FXQFileBrowserItem> there(browser->makeFileItem(root, Wide("notes.txt"), true));
    ASSERT_TRUE(there);
    EXPECT_TRUE(there->exists());
    EXPECT_EQ(there->getKind(), K::Regular);
    // With the last argument true a missing name gives null, so callers must check the result.
    // With false they get an item for a file that is not there yet, with its full path but
    // exists() false. Returned items belong to the caller.
    EXPECT_EQ(browser->makeFileItem(root, Wide("missing.txt"), true), nullptr);
    std::unique_ptr<FXQFileBrowserItem> typed(
        browser->makeFileItem(root, Wide("missing.txt"), false));
    ASSERT_TRUE(typed);
    EXPECT_FALSE(typed->exists());
    EXPECT_EQ(Narrow(typed->getFullName()), tree.dir.File("missing.txt"));
}

TEST_F(FileBrowserTest, PathsLocationAndTheItemAUserTypes) {
    const FXQBrowserItem* root = browser->getRoot();
    // A path below a folder: the folder of a folder path, the file's item
    // in its folder otherwise.
    std::unique_ptr<FXQBrowserItem> sub(browser->findItemByPath(root, u"sub"));
    ASSERT_NE(AsFileItem(sub.get()), nullptr);
    EXPECT_EQ(AsFileItem(sub.get())->storedKind(), K::Folder);
    std::unique_ptr<FXQBrowserItem> inner(browser->findItemByPath(root, u"sub/inner.txt"));
    ASSERT_NE(AsFileItem(inner.get()), nullptr);
    EXPECT_EQ(Narrow(inner->getFullName()), tree.dir.File("sub/inner.txt"));
    // A relation of 2 means that the item asked holds the other one. The same scale gives 1 for
    // the same item and 0 otherwise.
    EXPECT_EQ(sub->getRelation(inner.get()), 2);
    EXPECT_EQ(browser->findItemByPathString(root, Wide("nowhere")), nullptr);

    // The location's directory is the target of new files; with the
    // current item, its own folder or the folder that holds it.
    browser->openDirectory(AsFileItem(sub.get())->ownDirectory(), false);
    // The argument false asks for the location alone. No current item has been set in this test
    // yet, so the answer can come from nothing but the folder just opened.
    EXPECT_EQ(Narrow(FXString(browser->getTargetDirectory(false)->GetNativePath())),
              tree.dir.File("sub") + "/");
    browser->setCurrentItem(inner.get(), false);
    // The current item is a file in sub, so asking with true gives the folder that holds it, which
    // is also the location. CompareDirectory returns 0 for equal directories, and two different
    // objects may stand for one folder.
    EXPECT_EQ(
        browser->getTargetDirectory(true)->CompareDirectory(browser->getTargetDirectory(false)), 0);
    EXPECT_EQ(Narrow(browser->getCurrentPath()), tree.dir.File("sub/inner.txt"));

    // The same item again keeps the current one and takes only its flags.
    FXQFileBrowserItem again(AsFileItem(sub.get())->ownDirectory(), Wide("inner.txt"), false);
    // The mark is added to the flags already set. It is the one thing that can tell this item from
    // the current one, so finding it there later shows that flags were taken over.
    again.setFlags(again.getFlags() | FXQFileBrowserItem::SelectorMark);
    // The pointer is kept from before the call. Equality with the returned pointer shows that the
    // current item was not replaced, and reading the flag through it shows that the old object
    // itself was updated.
    const FXQBrowserItem* before = browser->getCurrentItem();
    EXPECT_EQ(browser->setCurrentItem(&again, false), before);
    EXPECT_TRUE(AsFileItem(before)->getFlags() & FXQFileBrowserItem::SelectorMark);

    // A name typed into the location becomes the current and marked item.
    const FXQBrowserItem* typed = browser->selectNewItem(Wide("draft.txt"), false);
    // The typed name resolves against the location, which is sub by now, and not against the top
    // folder. Selecting a name creates no file, so exists() stays false.
    ASSERT_NE(AsFileItem(typed), nullptr);
    EXPECT_EQ(Narrow(typed->getFullName()), tree.dir.File("sub/draft.txt"));
    EXPECT_FALSE(AsFileItem(typed)->exists());
    EXPECT_TRUE(browser->isMarkedItem(typed));

    // The owner service reached through forwardToOwner.
    const FXString name(u"inner.txt");
    // The name travels as an integer holding its address, so the string has to live until the call
    // returns. The integer that comes back is the address of a new item, which the unique_ptr
    // takes over.
    std::unique_ptr<FXQBrowserItem> made(reinterpret_cast<FXQBrowserItem*>(
        browser->forwardToOwner(browser->getLocation(), reinterpret_cast<intptr_t>(&name), 1)));
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isSameItem(inner.get()));
}

TEST_F(FileBrowserTest, AFileItemCreatesAndOpensItsFile) {
    Items items;
    List(*browser, browser->getRoot(), items);
    FXQFileBrowserItem fresh(top.get(), Wide("made.txt"), false);
    std::unique_ptr<rio_file> made(fresh.createFile());
    ASSERT_NE(made, nullptr);
    uint32_t done = 0;
    made->Write("abc", 3, done);
    EXPECT_EQ(done, 3u);
    // The handle is given up before the contents are read back through a separate stream, so the
    // comparison sees what a finished write leaves on disk.
    made.reset();
    EXPECT_EQ(Read(tree.dir.File("made.txt")), "abc");
    FXQFileBrowserItem again(top.get(), Wide("made.txt"), false);
    // Opening for update must keep the contents: the three bytes written before are read back from
    // the start of the file. The string is built from the count that was read, so a short read
    // would show.
    std::unique_ptr<rio_file> open(again.openForUpdate());
    ASSERT_NE(open, nullptr);
    char buf[4] = {};
    open->Read(buf, 3, done);
    EXPECT_EQ(std::string(buf, done), "abc");
    // Not for folders, nor through an entry that is no regular file.
    EXPECT_EQ(items["sub"]->createFile(), nullptr);
    EXPECT_EQ(items["fifo"]->openForUpdate(), nullptr);
    // A copy of the current item for the property views.
    browser->setCurrentByEntry(top.get(), nullptr, false);
    // A null entry stands for the folder itself, so the current item becomes the same as the root.
    // The function hands out a copy that the caller owns, and it accepts a null browser by
    // returning null.
    std::unique_ptr<FXQBrowserItem> current(FXQFileBrowser::currentPropertyItem(browser));
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->isSameItem(browser->getRoot()));
    EXPECT_EQ(FXQFileBrowser::currentPropertyItem(nullptr), nullptr);
}

TEST_F(FileBrowserTest, ACopyOfADeletedFileIsItsFolder) {
    Items items;
    List(*browser, browser->getRoot(), items);
    FXQFileBrowserItem gone(items["sub"]->ownDirectory(), Wide("inner.txt"), false);
    // The item is built while the file still exists and the file goes afterwards. The copy
    // therefore has to find out about the deletion by itself.
    ASSERT_EQ(unlink(tree.dir.File("sub/inner.txt").c_str()), 0);
    std::unique_ptr<FXQBrowserItem> copy(browser->copyItem(&gone));
    const auto* folder = AsFileItem(copy.get());
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->storedKind(), K::Folder);
    EXPECT_TRUE(folder->isSameItem(items["sub"].get()));
    // An existing file copies as itself.
    std::unique_ptr<FXQBrowserItem> same(browser->copyItem(items["README"].get()));
    EXPECT_TRUE(same->isSameItem(items["README"].get()));
}

TEST_F(FileBrowserTest, TheSameEntryReachedTwiceIsTheSameItem) {
    std::unique_ptr<i_dir> a(top->OpenDirectory(u"sub"));
    // The two paths differ as text and give two directory objects, but lead to one folder. Items
    // compared by spelling or by pointer would count as different here.
    std::unique_ptr<i_dir> b(top->OpenDirectory(u"./sub/."));
    ASSERT_TRUE(a && b);
    std::unique_ptr<i_dir::iterator> ea(a->FindEntry(u"inner.txt"));
    std::unique_ptr<i_dir::iterator> eb(b->FindEntry(u"inner.txt"));
    ASSERT_TRUE(ea && eb);
    FXQFileBrowserItem x(a.get(), ea.get()), y(b.get(), eb.get());
    EXPECT_TRUE(x.isSameItem(&y));
    FXQFileBrowserItem other(b.get(), Wide("README"), false);
    EXPECT_FALSE(x.isSameItem(&other));
    // The folder item contains its file and is the same as itself.
    FXQFileBrowserItem folder(a.get());
    EXPECT_EQ(folder.getRelation(&x), 2);
    FXQFileBrowserItem folder2(b.get());
    // The relation has a direction: the folder gives 2 for its file, but the file gives 0 for its
    // folder. Two items for one folder give 1.
    EXPECT_EQ(folder.getRelation(&folder2), 1);
    EXPECT_EQ(x.getRelation(&folder), 0);
}

TEST_F(FileBrowserTest, TheMaskHidesKindsFromFilterAndCheck) {
    Items items;
    List(*browser, browser->getRoot(), items);
    // 0x1bf is 0x1ff without 0x40, and that bit hides regular files. 0x17f lacks 0x80 and hides
    // folders. A link is judged by its target: under 0x1bf link_file goes and link_dir stays. The
    // FIFO passes even with an empty mask, so the mask does not apply to it.
    struct Case {
        uint32_t mask;
        const char* name;
        bool checkable;
    } cases[] = {
        {0x1ff, "README", true},     {0x1bf, "README", false},  {0x1bf, "sub", true},
        {0x1bf, "link_file", false}, {0x17f, "sub", false},     {0x1ff, "fifo", true},
        {0x000, "fifo", true},       {0x1bf, "link_dir", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mask));
        browser->setShowMode(c.mask);
        EXPECT_EQ(browser->isCheckable(items[c.name].get()), c.checkable);
    }
    browser->setShowMode(0x1bf);
    std::unique_ptr<FXQBrowser::iterator> it(browser->createChildIterator(nullptr, 1));
    // Both counters guard against a check that passes without having run. If the iterator
    // delivered no file, the expectation in the loop would not be reached, and a filter that
    // refused everything would satisfy it as well.
    size_t passed = 0, files = 0;
    for (; it && it->hasMore(); it->next()) {
        const bool pass = browser->passesFilter(it.get());
        if (AsFileItem(it->current())->getKind() == K::Regular) {
            ++files;
            EXPECT_FALSE(pass);
        }
        passed += pass;
    }
    EXPECT_GT(files, 0u);
    EXPECT_GT(passed, 0u);
}

TEST_F(FileBrowserTest, FiltersAndTheCurrentFilter) {
    Items items;
    Touch(tree.dir.File("photo.png"));
    List(*browser, browser->getRoot(), items);
    // The text holds one filter to a line and the empty line is skipped, which leaves three.
    // "None" has no patterns in brackets but still takes index 2. The default extension comes from
    // the first pattern, so "*.png;*.jpg" gives png.
    browser->setFilters(Wide("Images (*.png;*.jpg)\nAll (*)\n\nNone"));
    ASSERT_EQ(browser->filterCount(), 3u);
    EXPECT_EQ(Narrow(browser->getCurrentFilter()->extension), "png");
    EXPECT_TRUE(browser->getCurrentFilter()->patterns.size() == 2);
    // The order of the calls matters. The first moves from index 0 to 1 and succeeds, the second
    // repeats 1 and reports no change, and 3 is past the last index.
    EXPECT_TRUE(browser->filterCount() == 3 && browser->setCurrentFilter(1) &&
                !browser->setCurrentFilter(1) && !browser->setCurrentFilter(3));
    // Patterns ignore the case of the name, so PHOTO.JPG passes *.jpg. Folders and the FIFO pass
    // whatever the pattern, while link_file leads to a regular file and is refused under the image
    // filter. Filter 2 has no patterns and lets no file through.
    struct Case {
        uint32_t filter;
        const char* name;
        bool checkable;
    } cases[] = {
        {0, "PHOTO.JPG", true}, {0, "photo.png", true},  {0, "notes.txt", false}, {0, "sub", true},
        {1, "notes.txt", true}, {2, "notes.txt", false}, {0, "link_file", false}, {0, "fifo", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.filter));
        // Setting the index that is already current returns false and would fail the assertion, so
        // the filter is switched just when it differs. The first case does switch, because the
        // checks above left index 1.
        if (browser->getCurrentFilterIndex() != c.filter) {
            ASSERT_TRUE(browser->setCurrentFilter(c.filter));
        }
        EXPECT_EQ(browser->isCheckable(items[c.name].get()), c.checkable);
    }
    // A second text appends its lines.
    browser->setFilters(Wide("Text (*.txt)"));
    EXPECT_EQ(browser->filterCount(), 4u);
}

TEST_F(FileBrowserTest, AnIndexPastFewerNewFiltersComesBackToTheFirst) {
    browser->setFilters(Wide("A (*.a)\nB (*.b)\nC (*.c)"));
    ASSERT_TRUE(browser->setCurrentFilter(2));
    browser->clearFilters();
    // Clearing resets the index from 2 to 0. Without that, the single filter added next would sit
    // at index 0 while the current index pointed past it.
    EXPECT_EQ(browser->getCurrentFilterIndex(), 0u);
    browser->setFilters(Wide("Text (*.txt)"));
    ASSERT_NE(browser->getCurrentFilter(), nullptr);
    EXPECT_TRUE(browser->matchFilter(Wide("notes.txt")));
    EXPECT_FALSE(browser->matchFilter(Wide("notes.c")));
}

// A listener that is itself a file browser follows the current filter.
TEST_F(FileBrowserTest, LinkedBrowsersFollowTheCurrentFilter) {
    FXQFileBrowser* linked = new FXQFileBrowser(top.get(), qapp_);
    linked->AddRef();
    // Both browsers get two filters of their own before they are joined, so index 1 is valid in
    // either. Attaching goes through message type 16 and detaching through type 17.
    linked->setFilters(Wide("A (*.a)\nB (*.b)"));
    browser->setFilters(Wide("A (*.a)\nB (*.b)"));
    browser->handleMessage(linked, FXSEL(16, 0), nullptr);
    ASSERT_TRUE(browser->isAttached(linked));
    EXPECT_TRUE(browser->setCurrentFilter(1));
    EXPECT_EQ(linked->getCurrentFilterIndex(), 1u);
    // The link is undone before the last use of the linked browser is given back, so no later
    // filter change is sent to it.
    browser->handleMessage(linked, FXSEL(17, 0), nullptr);
    linked->Release();
}

TEST_F(FileBrowserTest, FileTypesMostRecentFirst) {
    Items items;
    List(*browser, browser->getRoot(), items);
    // Three types are there before the test adds one. They cover *.exe, files in general and
    // folders; a FIFO matches none of them and gives null.
    EXPECT_EQ(browser->fileTypeCount(), 3u);
    const FXQFileType* exe = browser->findFileType(items["setup.exe"].get());
    ASSERT_NE(exe, nullptr);
    EXPECT_EQ(Narrow(exe->pattern), "*.exe");
    const FXQFileType* any = browser->findFileType(items["README"].get());
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->kinds, FXQFileType::Files);
    const FXQFileType* folder = browser->findFileType(items["sub"].get());
    ASSERT_NE(folder, nullptr);
    EXPECT_NE(folder->preview, nullptr);
    EXPECT_EQ(browser->findFileType(items["fifo"].get()), nullptr);
    FXQFileType txt;
    txt.pattern = Wide("*.TXT");
    txt.text = Wide("text");
    // The capital pattern cannot match, because the name arrives as notes.txt. The lookup falls
    // through to the general file type, which has no text.
    browser->addFileType(txt);
    // Patterns are matched against the lowered name.
    EXPECT_EQ(browser->findFileType(items["notes.txt"].get())->text.length(), 0);
    FXQFileType lower;
    lower.pattern = Wide("*.txt");
    lower.text = Wide("text");
    browser->addFileType(lower);
    // The general type matches notes.txt as well, so getting "text" shows that the type added last
    // is asked first. After its removal by pattern the general type answers again.
    EXPECT_EQ(Narrow(browser->findFileType(items["notes.txt"].get())->text), "text");
    browser->removeFileType(Wide("*.txt"));
    EXPECT_EQ(browser->findFileType(items["notes.txt"].get())->text.length(), 0);
}

// The file commands the browser's processor accepts, in their order.
class FileCommands : public FXQBrowserProcessor {
public:
    // Four ids are accepted but three commands appear in the menu, because the menu offers a
    // command only if both the browser has it among its file commands and the processor accepts
    // it.
    bool acceptsCommand(uint32_t id) override {
        return id == 69 || id == 74 || id == 70 || id == 62;
    }
};

TEST_F(FileBrowserTest, ThePopupOffersTheAcceptedFileCommands) {
    auto* pane = keep(new FXMenuPane(root_));
    // Without a processor nothing is added and the result is 0. The same pane is filled again
    // below, so anything left by this call would show up in the list of captions.
    EXPECT_EQ(browser->fillPopup(pane, nullptr), 0);  // no processor
    browser->setProcessor(new FileCommands);
    // The marker is just an address to recognise. It comes back as the user data of the commands,
    // which is how the receiver of a command learns what the menu was opened for.
    int marker = 0;
    EXPECT_EQ(browser->fillPopup(pane, &marker), 1);
    std::vector<std::string> captions;
    std::vector<FXImage*> pictures;
    // The pane may hold children that are not commands; the cast passes over them, so captions and
    // pictures stay in step.
    for (FXWindow* w = pane->getFirst(); w; w = w->getNext())
        if (auto* c = dynamic_cast<FXMenuCommand*>(w)) {
            captions.push_back(Narrow(c->getText()));
            pictures.push_back(c->getIcon());
            EXPECT_EQ(c->getUserData(), &marker);
            EXPECT_EQ(c->getTarget(), browser->getProcessor());
        }
    // Command 62 of the plain browser is not among them.
    EXPECT_EQ(captions, (std::vector<std::string>{"Delete file", "Rename", "Copy"}));
    // Each with its picture, one state of 16 by 16 (menus draw it whole).
    ASSERT_EQ(pictures.size(), 3u);
    for (FXImage* p : pictures) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getWidth(), 16);
        EXPECT_EQ(p->getHeight(), 16);
    }
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[1], pictures[2]);
    drop(pane);
}

class AllFileCommands : public FXQBrowserProcessor {
public:
    // The range has eight ids, and the test below expects eight commands from it.
    bool acceptsCommand(uint32_t id) override { return id >= 68 && id <= 75; }
};

// Every file command with its picture, as the pop-up menu shows them; Copy
// and Paste share the clipboard picture, the others have their own.
TEST_F(FileBrowserTest, EveryFileCommandShowsItsPicture) {
    auto* pane = keep(new FXMenuPane(root_));
    browser->setProcessor(new AllFileCommands);
    ASSERT_EQ(browser->fillPopup(pane, nullptr), 1);
    std::vector<FXImage*> pictures;
    for (FXWindow* w = pane->getFirst(); w; w = w->getNext())
        if (auto* c = dynamic_cast<FXMenuCommand*>(w)) pictures.push_back(c->getIcon());
    ASSERT_EQ(pictures.size(), 8u);
    EXPECT_EQ(pictures[6], pictures[7]) << "Copy and Paste";
    // The pairs among the first seven pictures are compared, 21 in all. Index 7 is left out
    // because it equals index 6.
    for (size_t i = 0; i < 7; ++i)
        for (size_t j = i + 1; j < 7; ++j) EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
    // The pane needs its window before it can pop up, and the pending events have to run before
    // the grab, or the picture would be taken of a menu not yet drawn.
    pane->create();
    pane->popup(nullptr, 10, 10);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("file_browser_commands", grab(pane)));
    pane->popdown();
    drop(pane);
}

// While an object of this class lives, the platform layer finds its paths below a folder of the
// test, where /proc/self/exe names the given program. It must be declared after that folder, so
// that the root is switched back before the folder object goes.
class ProgramAt {
public:
    ProgramAt(const TestSupport::TempDir& root, const std::string& program) {
        mkdir(root.File("proc").c_str(), 0755);
        mkdir(root.File("proc/self").c_str(), 0755);
        // A link stores just the text of its target, so the program file need not exist. The
        // parent folders are made first, as mkdir creates one level at a time.
        EXPECT_EQ(symlink(program.c_str(), root.File("proc/self/exe").c_str()), 0);
        Platform::SetRoot(root.Path());
    }
    ~ProgramAt() { Platform::SetRoot(""); }
};

TEST_F(FileBrowserTest, TheHistoryKeepsTwentyPathsInTheSettingsFile) {
    TestSupport::TempDir root;
    ProgramAt program(root, root.File("prog.bin"));
    browser->setHistorySection(Wide("History"));
    for (int i = 0; i < 25; ++i) browser->addHistoryPath(Wide("/p" + std::to_string(i)));
    // The path is already in the list, so it moves to the front and the count stays at 25. Saving
    // writes the first 20: key 0 is /p3, key 1 is /p24, and from there key k holds /p(25-k), so
    // key 19 is /p6. /p5 would be key 20 and is not written.
    browser->addHistoryPath(Wide("/p3"));
    EXPECT_EQ(browser->history().size(), 25u);
    browser->saveHistory();
    auto* registry = static_cast<FXQRegistry*>(qapp_->getRegistry());
    ASSERT_TRUE(registry->save());
    // A second registry reads the file afresh, so the values compared come from disk and not from
    // the memory of the first. It has to carry the same two names to find the same file.
    FXQRegistry back(FXString(u"App"), FXString(u"Vendor"));
    ASSERT_TRUE(back.read());
    const FXString section(u"History");
    EXPECT_EQ(Narrow(back.readStringEntry(section, FXString(u"0"), FXString())), "/p3");
    EXPECT_EQ(Narrow(back.readStringEntry(section, FXString(u"1"), FXString())), "/p24");
    EXPECT_EQ(Narrow(back.readStringEntry(section, FXString(u"19"), FXString())), "/p6");
    EXPECT_FALSE(back.existingEntry(section, FXString(u"20")));

    // Loading stops at the first missing key; a repeated value keeps one
    // copy, where it came last.
    registry->deleteSection(section);
    // Key 3 is left out, so loading ends after key 2 and /c is not reached. /a comes under keys 0
    // and 2 and keeps its later place, which gives /b, /a.
    for (auto [k, v] : {std::pair{"0", "/a"}, {"1", "/b"}, {"2", "/a"}, {"4", "/c"}})
        registry->writeStringEntry(section, Wide(k), Wide(v));
    // A new browser starts with an empty history. It shares the application's registry, so the
    // entries written above are visible without saving them first.
    FXQFileBrowser* other = new FXQFileBrowser(top.get(), qapp_);
    other->AddRef();
    other->setHistorySection(section);
    other->loadHistory();
    std::vector<std::string> got;
    for (const FXString& p : other->history()) got.push_back(Narrow(p));
    EXPECT_EQ(got, (std::vector<std::string>{"/b", "/a"}));
    other->Release();
}

// Records type 33 notices of the browser, with the thread they came on.
class ChangeListener : public FXObject {
public:
    // Every message without a handler of its own ends up here, so one object can serve as listener
    // and as target. The target is told apart by the id 7 given to setTarget. Names are copied as
    // text, so nothing refers to the notice or its item after the call.
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        if (FXSELID(sel) == 7) ++targetCalls;
        if (FXSELTYPE(sel) == FXQFileBrowser::NotifyChange && data) {
            const auto* n = static_cast<const FXQFileBrowser::ChangeNotice*>(data);
            const auto* f = AsFileItem(n->item);
            paths.push_back(f ? Narrow(f->getFullName()) : std::string());
            operations.push_back(n->operation);
            onGui.push_back(pthread_equal(pthread_self(), gui) != 0);
        }
        return 1;
    }
    // The thread is remembered when the object is constructed, so it has to be made on the GUI
    // thread for onGui to mean anything.
    pthread_t gui = pthread_self();
    int targetCalls = 0;
    std::vector<std::string> paths;
    std::vector<uintptr_t> operations;
    std::vector<bool> onGui;
};

TEST_F(FileBrowserTest, AChangedWatchedFolderReachesTheListenerOnTheGuiThread) {
    Items items;
    List(*browser, browser->getRoot(), items);
    ChangeListener listener;
    browser->handleMessage(&listener, FXSEL(16, 0), nullptr);
    const FXQFileBrowserItem* sub = items["sub"].get();
    // Watched twice: one notification for the directory object.
    ASSERT_TRUE(browser->watchItem(sub));
    ASSERT_TRUE(browser->watchItem(sub));
    // The changed folder is the current item: the target hears of it again.
    ChangeListener target;
    // The target is set before the current item, and exactly one target call is expected at the
    // end. That one call must come from the folder change, so setting the item with false must not
    // announce it.
    browser->setTarget(&target, 7);
    browser->FXQBrowser::setCurrentItem(sub, false);
    // The watcher samples the folder first; a change after that is seen.
    auto* watched = static_cast<posix_dir*>(sub->getDirectory());
    // The wait for the first sample is bounded at 300 times 10 ms, three seconds. A file made
    // before the sample would already be part of it and would not count as a change.
    for (int i = 0; i < 300 && !DirectoryWatcher::HasSampled(watched); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(DirectoryWatcher::HasSampled(watched));
    // More than a second passes between sample and change, so the folder's modification time
    // differs even where it is counted in whole seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Touch(tree.dir.File("sub/new.txt"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The notice arrives as a chore and chores run when this thread asks for them, so sleeping
    // alone would wait in vain. The steady clock keeps the ten-second limit independent of changes
    // to the system time.
    while (listener.paths.empty() && std::chrono::steady_clock::now() < until) {
        qapp_->runChore();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Further chores run after the first notice, so that a second one caused by watching twice
    // would have arrived before the count is checked.
    for (int i = 0; i < 20; ++i) qapp_->runChore();
    ASSERT_EQ(listener.paths.size(), 1u);
    EXPECT_EQ(target.targetCalls, 1);
    // The target lives on the stack of this test while the browser lasts until TearDown, so it has
    // to be unset here. The same holds for the listener, which is detached at the end.
    browser->setTarget(nullptr, 0);
    EXPECT_EQ(listener.paths[0], tree.dir.File("sub") + "/");
    EXPECT_EQ(listener.operations[0], FXQFileBrowser::kFolderChanged);
    EXPECT_TRUE(listener.onGui[0]);
    EXPECT_TRUE(browser->unwatchItem(sub));
    browser->handleMessage(&listener, FXSEL(17, 0), nullptr);
}

// Only a change of the current folder re-announces it to the target; a
// change of another folder reaches the listeners alone. Unwatching a
// folder never watched changes nothing.
TEST_F(FileBrowserTest, OnlyTheCurrentFoldersChangeReachesTheTarget) {
    mkdir(tree.dir.File("other").c_str(), 0755);
    Items items;
    List(*browser, browser->getRoot(), items);
    const FXQFileBrowserItem* sub = items["sub"].get();
    EXPECT_TRUE(browser->unwatchItem(items["other"].get()));
    // sub is the current item in both rounds. A change of sub gives one target call, and a change
    // of the other folder gives none, while the listener hears once in either case.
    const struct {
        const char* changed;
        int targetCalls;
    } cases[] = {{"sub", 1}, {"other", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changed);
        ChangeListener listener, target;
        browser->handleMessage(&listener, FXSEL(16, 0), nullptr);
        browser->FXQBrowser::setCurrentItem(sub, false);
        browser->setTarget(&target, 7);
        // The change is posted directly, without a watcher or a real change on disk, so there is
        // nothing to wait for but the chore.
        browser->postDirectoryChanged(items[c.changed]->getDirectory());
        for (int i = 0; i < 50 && listener.paths.empty(); ++i) qapp_->runChore();
        // Both objects are detached before the assertions, because a failing assertion leaves the
        // function and would destroy them while the browser still pointed to them.
        browser->setTarget(nullptr, 0);
        browser->handleMessage(&listener, FXSEL(17, 0), nullptr);
        ASSERT_EQ(listener.paths.size(), 1u);
        EXPECT_EQ(listener.paths[0], tree.dir.File(c.changed) + "/");
        EXPECT_EQ(listener.operations[0], FXQFileBrowser::kFolderChanged);
        EXPECT_EQ(target.targetCalls, c.targetCalls);
    }
}

TEST_F(FileBrowserTest, TwoReportsBeforeTheGuiRunsGiveTwoRefreshes) {
    Items items;
    List(*browser, browser->getRoot(), items);
    ChangeListener listener;
    browser->handleMessage(&listener, FXSEL(16, 0), nullptr);
    i_dir* sub = items["sub"]->getDirectory();
    // Both reports come from another thread and are complete at the join, before this thread has
    // run a single chore. They are therefore queued together, and neither may be merged into the
    // other.
    std::thread reporter([&] {
        browser->postDirectoryChanged(sub);
        browser->postDirectoryChanged(sub);
    });
    reporter.join();
    // Each chore holds the browser: the last reference may go meanwhile.
    EXPECT_GE(browser->RefCount(), 3);
    // The loop ends at the second notice or after 50 chores, so a lost report fails the count
    // below and does not hang the test.
    for (int i = 0; i < 50 && listener.paths.size() < 2; ++i) qapp_->runChore();
    ASSERT_EQ(listener.paths.size(), 2u);
    EXPECT_EQ(listener.paths[1], tree.dir.File("sub") + "/");
    EXPECT_TRUE(listener.onGui[0] && listener.onGui[1]);
    // What the reporter let go of is released on this thread, by a chore.
    for (int i = 0; i < 50 && qapp_->choreCount() != 0; ++i) qapp_->runChore();
    // What remains is the reference from SetUp. A higher count would mean that a finished chore
    // still held the browser.
    EXPECT_EQ(browser->RefCount(), 1);
    browser->handleMessage(&listener, FXSEL(17, 0), nullptr);
}

TEST_F(FileBrowserTest, ABrowserDestroyedWhileWatchedPostsNothing) {
    Items items;
    List(*browser, browser->getRoot(), items);
    ASSERT_TRUE(browser->watchItem(items["sub"].get()));
    auto* watched = static_cast<posix_dir*>(items["sub"]->getDirectory());
    for (int i = 0; i < 300 && !DirectoryWatcher::HasSampled(watched); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // This gives back the last reference, so the browser goes here while the item in the map still
    // holds the watched directory. The null pointer keeps TearDown from releasing again.
    browser->Release();
    browser = nullptr;
    // The queue is emptied first, so a chore counted at the end can only have been posted after
    // the browser was gone.
    qapp_->clearChores();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Touch(tree.dir.File("sub/late.txt"));
    // The pause gives the watcher time to notice the late file. A check made at once would pass
    // even if a notice were still on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(qapp_->choreCount(), 0u);
    items.clear();  // ends the watch with its directory
}

// A browser whose write-check boxes are recorded instead of shown, and
// whose folder may gain a file just before the check creates its own.
class CheckingBrowser : public FXQFileBrowser {
public:
    using FXQFileBrowser::FXQFileBrowser;
    // The texts pile up over all checks made with one browser and are not cleared, so a later
    // count also covers the boxes of earlier checks.
    std::vector<std::string> boxes;
    uint32_t answer = FXQBoxButton::Yes;
    std::string plant;
    uint32_t showMessage(const FXQMessageBoxParams& p) override {
        boxes.push_back(Narrow(p.text));
        return answer;
    }
    // The write check calls this between finding no file and creating its own. Planting a file at
    // this point reproduces, without threads or timing, another program winning the race.
    void beforeCreateTest(rio_dir*, const FXString&) override {
        if (!plant.empty()) Touch(plant, "made by another program\n");
    }
};

TEST_F(FileBrowserTest, TheWriteCheckLeavesAFileMadeMeanwhileIntact) {
    auto* b = new CheckingBrowser(top.get(), qapp_);
    b->AddRef();
    FXQFileBrowserItem fresh(top.get(), Wide("race.txt"), false);
    b->FXQBrowser::setCurrentItem(&fresh, false);
    b->plant = tree.dir.File("race.txt");
    EXPECT_TRUE(b->checkWritable(nullptr, 0));
    // The check reported true although the file had appeared in between. Its contents show that
    // the check neither overwrote nor removed a file it had not made.
    std::ifstream in(b->plant);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "made by another program\n");
    // Without a file appearing, the test file goes again.
    FXQFileBrowserItem clean(top.get(), Wide("clean.txt"), false);
    // The plant is switched off before the next check, or that one would create race.txt again. A
    // failing access afterwards means that the test file has been removed.
    b->plant.clear();
    b->FXQBrowser::setCurrentItem(&clean, false);
    EXPECT_TRUE(b->checkWritable(nullptr, 0));
    EXPECT_NE(access(tree.dir.File("clean.txt").c_str(), F_OK), 0);
    // An existing file: true, or the overwrite question.
    FXQFileBrowserItem old(top.get(), Wide("notes.txt"), false);
    b->FXQBrowser::setCurrentItem(&old, false);
    EXPECT_TRUE(b->checkWritable(nullptr, 0));
    b->answer = FXQBoxButton::No;
    EXPECT_FALSE(b->checkWritable(nullptr, FXQFileBrowser::AskOverwrite));
    // This one box comes from the overwrite question. It also shows that the three checks before
    // it, two for new names and one for an existing file without AskOverwrite, asked nothing.
    ASSERT_EQ(b->boxes.size(), 1u);
    EXPECT_NE(b->boxes[0].find("already exists"), std::string::npos);
    // A folder of that name: false without a box.
    FXQFileBrowserItem folder(top.get(), Wide("sub"), false);
    b->FXQBrowser::setCurrentItem(&folder, false);
    EXPECT_FALSE(b->checkWritable(nullptr, 0));
    EXPECT_EQ(b->boxes.size(), 1u);
    b->Release();
}

// Run by a user without the right to write into the folder: the check runs
// in a child process that gave up root.
TEST_F(FileBrowserTest, TheWriteCheckNamesAMissingPrivilege) {
    mkdir(tree.dir.File("locked").c_str(), 0555);
    // The child needs to pass through the temporary folder to reach the locked one. Without search
    // permission there, the check could fail for a reason other than the missing right to write.
    chmod(tree.dir.Path().c_str(), 0755);
    std::unique_ptr<posix_dir> locked(new posix_dir(tree.dir.File("locked")));
    auto* b = new CheckingBrowser(top.get(), qapp_);
    b->AddRef();
    FXQFileBrowserItem item(locked.get(), Wide("new.txt"), false);
    b->FXQBrowser::setCurrentItem(&item, false);
    // The child works on copies of the objects, so boxes recorded there do not reach the parent.
    // The child judges the result itself and reports it as an exit status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root is not held back by mode 0555, so the rights have to go first. The group is changed
        // before the user, because after setuid the process may no longer change its group. Status
        // 3 means that giving up root failed.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const bool ok = b->checkWritable(nullptr, 0);
        const bool named =
            b->boxes.size() == 1 && b->boxes[0].find("enough privileges") != std::string::npos;
        // _exit skips destructors and exit handlers, so the child does not tear down folders and
        // windows that the parent still uses. 0 means refused with the right message, 1 any other
        // outcome.
        _exit(!ok && named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only for a process that ended by itself; a child killed by a
    // signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(access(tree.dir.File("locked/new.txt").c_str(), F_OK), 0);
    b->Release();
}

// A volume the kernel mounted read-only: the read-only message, and the
// volume left as it was (fsck finds it clean).
class FileBrowserReadOnlyIntegration : public FileBrowserTest {};

TEST_F(FileBrowserReadOnlyIntegration, AReadOnlyVolumeGivesTheReadOnlyMessage) {
    REQUIRE_TOOL("mke2fs");
    REQUIRE_TOOL("mount");
    REQUIRE_TOOL("umount");
    REQUIRE_TOOL("e2fsck");
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "mounting needs root";
    if (!TestSupport::RequireLoopDevices()) return;
    TestSupport::TempDir dir;
    mkdir(dir.File("content").c_str(), 0755);
    Touch(dir.File("content/kept.txt"), "kept\n");
    const std::string image = dir.File("ro.img"), at = dir.File("mnt");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 << 20));
    // The option -d fills the file system from a folder while it is made, so the image never has
    // to be mounted for writing. An empty result from RunOutput counts as failure.
    ASSERT_FALSE(TestSupport::RunOutput(
                     {"mke2fs", "-q", "-F", "-t", "ext2", "-d", dir.File("content"), image})
                     .empty());
    mkdir(at.c_str(), 0755);
    ASSERT_FALSE(
        TestSupport::RunOutput({"mount", "-o", "loop,ro", "-t", "ext2", image, at}).empty());
    {
        // The inner block ends before umount, so the item, the browser and the directory are gone
        // by then. An open handle on the volume would keep it busy.
        std::unique_ptr<posix_dir> volume(new posix_dir(at));
        auto* b = new CheckingBrowser(volume.get(), qapp_);
        b->AddRef();
        FXQFileBrowserItem item(volume.get(), Wide("new.txt"), false);
        b->FXQBrowser::setCurrentItem(&item, false);
        EXPECT_FALSE(b->checkWritable(nullptr, 0));
        ASSERT_EQ(b->boxes.size(), 1u);
        EXPECT_NE(b->boxes[0].find("read-only"), std::string::npos) << b->boxes[0];
        b->Release();
    }
    TestSupport::RunOutput({"umount", at});
    // With -n the checker changes nothing and with -f it looks even at a file system marked clean,
    // so the result describes the image as the write check left it.
    EXPECT_FALSE(TestSupport::RunOutput({"e2fsck", "-n", "-f", image}).empty());
    const std::string listing = TestSupport::RunOutput({"debugfs", "-R", "ls", image});
    EXPECT_EQ(listing.find("new.txt"), std::string::npos) << listing;
}

TEST_F(FileBrowserTest, ListingWithoutPromptsRestoresTheThreadsHandler) {
    // A lambda without captures converts to a plain function pointer, which lets the test
    // recognise its own handler by comparison.
    const ShareAccessHandler mine = [](rio_dir*, const char16_t*) { return false; };
    const ShareAccessHandler before = SetShareAccessHandler(mine, false);
    Items items;
    // The flag silences the handler for the iterator's lifetime. List destroys the iterator before
    // it returns, so the test's handler must be back by the next line.
    EXPECT_EQ(List(*browser, browser->getRoot(), items, 1 | FXQFileBrowserIterator::kNoLogonPrompt),
              14u);
    EXPECT_EQ(GetShareAccessHandler(), mine);
    {
        // The guard sets the thread's handler to null and puts the former one back when the block
        // ends.
        FXQNoLogonPrompt quiet;
        EXPECT_EQ(GetShareAccessHandler(), nullptr);
    }
    EXPECT_EQ(GetShareAccessHandler(), mine);
    // The handler outlives the test if left in place, so the one found at the start is set again.
    SetShareAccessHandler(before, false);
}

}  // namespace

namespace {

// Drive letters of the mount layer over images read by the project's own
// drivers: a FAT floppy on A: and a FAT stick on B:.
class FileBrowserDrivesIntegration : public QKit::Stage {};

// A hard-disk volume whose file system the kernel holds: its folder, with
// the label the volume reports.
class FolderVolume : public MountManager::DriveHandler {
public:
    FolderVolume(std::string folder, std::u16string label)
        : folder_(std::move(folder)), label_(std::move(label)) {}
    // The path argument is ignored: whatever is asked for, a new directory object for the folder
    // comes back. The label travels with it, because the browser asks the directory and not the
    // handler.
    rio_dir* OpenPath(const char16_t*) override { return new Labelled(folder_, label_); }
    uint32_t DriveKind() override { return FXQFileKind::LocalVolume; }

private:
    class Labelled : public posix_dir {
    public:
        Labelled(const std::string& path, std::u16string label)
            : posix_dir(path), label_(std::move(label)) {}
        void GetVolumeLabel(char16_t* buffer, uint32_t capacity) override {
            // The capacity includes the terminator and must be at least 1. A longer label is cut:
            // "Backups" in a buffer of 4 becomes "Bac" and a zero.
            const size_t n = std::min<size_t>(label_.size(), capacity - 1);
            label_.copy(buffer, n);
            buffer[n] = 0;
        }

    private:
        std::u16string label_;
    };
    std::string folder_;
    std::u16string label_;
};

// Empty output is taken as failure. ADD_FAILURE notes the command but does not end the test, so
// callers wrap the result in ASSERT_TRUE.
bool RunTool(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    const bool ok = !TestSupport::RunOutput(argv).empty();
    if (!ok) ADD_FAILURE() << line << "failed";
    return ok;
}

TEST_F(FileBrowserDrivesIntegration, DriveLettersShowTheirKindsAndContents) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mcopy");
    REQUIRE_TOOL("mmd");
    TestSupport::TempDir dir;
    // The drives' nodes are image files under the platform root.
    mkdir(dir.File("dev").c_str(), 0755);
    const std::string floppy = dir.File("dev/fd0"), stick = dir.File("dev/sdx");
    Touch(dir.File("readme.txt"), "on the floppy\n");
    // mkfs.fat counts in KiB, so 1440 makes an image of 2880 sectors of 512 bytes. This has to
    // agree with the geometry given below: 18 times 2 times 80 is 2880. The mtools commands write
    // into the images directly, without mounting.
    ASSERT_TRUE(RunTool({"mkfs.fat", "-C", floppy, "1440"}));
    ASSERT_TRUE(RunTool({"mcopy", "-i", floppy, dir.File("readme.txt"), "::README.TXT"}));
    ASSERT_TRUE(RunTool({"mkfs.fat", "-C", stick, "8192"}));
    ASSERT_TRUE(RunTool({"mmd", "-i", stick, "::photos"}));

    // From here on /dev/fd0 means the image file under the test folder. The tools above ran first
    // with full real paths.
    Platform::SetRoot(dir.Path());
    // The destructor runs on every way out, a failed assertion included. Being declared before the
    // mount manager, it runs after the manager is gone, so the manager keeps the test root until
    // its end.
    struct RootBack {
        ~RootBack() { Platform::SetRoot(""); }
    } rootBack;
    DeviceControlStandIn control;
    control.SetGeometry("/dev/fd0", FloppyGeometry{2880, 18, 2, 80});
    LinuxMountManager m;
    auto* a = new LinuxMountManager::FloppyHandler("/dev/fd0");
    ASSERT_TRUE(m.SetSlot(0, a));
    // The slot holds its own reference once SetSlot has succeeded. The one from construction is
    // given up here, and the manager decides how long the handler lives.
    a->ReleaseDriveRef();
    auto* b = new LinuxMountManager::RemovableHandler("/dev/sdx");
    ASSERT_TRUE(m.SetSlot(1, b));
    b->ReleaseDriveRef();

    mkdir(dir.File("c").c_str(), 0755);
    mkdir(dir.File("d").c_str(), 0755);
    Touch(dir.File("c/boot.ini"));
    Touch(dir.File("d/data.bin"));
    // Slots count from 0 for A:, so 2 and 3 are C: and D:. The label of D: takes the place of the
    // general name in the display text, giving "Backups (D:)", while its type text stays that of a
    // fixed disk.
    for (auto [slot, folder, label] : {std::tuple{2u, "c", u""}, std::tuple{3u, "d", u"Backups"}}) {
        auto* v = new FolderVolume(dir.File(folder), label);
        ASSERT_TRUE(m.SetSlot(slot, v));
        v->ReleaseDriveRef();
    }
    auto* browser = new FXQFileBrowser(m.RootDirectory(), qapp_);
    browser->AddRef();
    Items drives;
    List(*browser, browser->getRoot(), drives);
    struct Case {
        const char* name;
        int32_t kind;
        const char* display;
        const char* type;
        const char* inside;
    } cases[] = {
        {"A:", 129, "3.5 Floppy (A:)", "3.5-Inch Floppy Disk", "README.TXT"},
        {"B:", 130, "Removable Drive (B:)", "Removable Disk Drive", "photos"},
        {"C:", 131, "Local Disk (C:)", "Fixed Disk Drive", "boot.ini"},
        {"D:", 131, "Backups (D:)", "Fixed Disk Drive", "data.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is checked before the map is indexed, because indexing a missing name would
        // insert a null item and the next line would use it.
        ASSERT_EQ(drives.count(c.name), 1u);
        const FXQFileBrowserItem* drive = drives[c.name].get();
        EXPECT_EQ(drive->getKind(), c.kind);
        EXPECT_EQ(Shown(browser->getDisplayText(drive)), c.display);
        EXPECT_EQ(Shown(browser->getTypeText(drive)), c.type);
        Items inside;
        List(*browser, drive, inside);
        // The names are joined without separators, so one unexpected entry is enough to fail the
        // comparison.
        std::string names;
        for (const auto& [name, item] : inside)
            if (name != "lost+found") names += name;
        EXPECT_EQ(names, c.inside);
        EXPECT_EQ(FXQFileBrowser::sortClass(drive->storedKind()), 2);
    }
    // A floppy answers the write check without a test file.
    FXQFileBrowserItem fresh(drives["A:"]->getDirectory(), Wide("NEW.TXT"), false);
    browser->FXQBrowser::setCurrentItem(&fresh, false);
    EXPECT_TRUE(browser->checkWritable(nullptr, 0));
    // The order matters: the items hold directories on the mounted volumes, so they go first, then
    // the browser, then the mounts. The image is listed after unmounting, when nothing is left to
    // be written to it, and must not contain the new name.
    drives.clear();
    browser->Release();
    m.unmount_all();
    const std::string listing = TestSupport::RunOutput({"mdir", "-i", floppy, "-b", "::"});
    EXPECT_EQ(listing.find("NEW"), std::string::npos) << listing;
}

}  // namespace
