// The boot menu's drawing, input, configuration and listing, on a screen in
// memory: the same code as the receiver's program, built for the PC.
extern "C" {
#include "kxpro.h"
}

#include "cli/BootMenuVerb.h"
#include "core/Error.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A screen of the receiver's size with a longer line, as some drivers have.
struct Screen
{
    // Bytes per row given to kx_attach_screen; the bytes from KX_WIDTH up to Line on each row are
    // not picture, and tests check they keep this fill.
    static constexpr uint32_t Line = 736;
    // 0xEE marks untouched bytes, so any stray write past a row's visible width shows up.
    std::vector<unsigned char> pixels = std::vector<unsigned char>(Line * KX_HEIGHT, 0xEE);
    Screen()
    {
        // Drawing goes to this buffer until another attach; constructing a second Screen moves
        // drawing to it.
        kx_attach_screen(pixels.data(), Line);
        kx_reset_palette();
        // Colours 0 and 1 are both black, 2 is light grey and 3 is red; the tests count pixels by
        // these indices.
        kx_set_colour(1, 0, 0, 0);
        kx_set_colour(0, 0, 0, 0);
        kx_set_colour(2, 210, 210, 210);
        kx_set_colour(3, 240, 50, 80);
        kx_clear_screen();
    }
    // One byte per pixel holding a palette index, rows Line bytes apart.
    unsigned char at(int x, int y) const { return pixels[size_t(y) * Line + size_t(x)]; }
    // Pixels of the grey ramp (16 to 255) in the area.
    int grey(int x, int y, int w, int h) const
    {
        int n = 0;
        for (int row = y; row < y + h; row++)
            for (int col = x; col < x + w; col++)
                n += at(col, row) >= 16;
        return n;
    }
    int count(int x, int y, int w, int h, unsigned char colour) const
    {
        int n = 0;
        for (int row = y; row < y + h; row++)
            for (int col = x; col < x + w; col++)
                n += at(col, row) == colour;
        return n;
    }
    // What the TV shows, the colour map applied; for the eye, under build/screenshots.
    void save(const QString& name) const
    {
        QImage image(KX_WIDTH, KX_HEIGHT, QImage::Format_RGB32);
        for (int y = 0; y < KX_HEIGHT; y++)
            for (int x = 0; x < KX_WIDTH; x++) {
                const int i = at(x, y);
                // Index 0 is shown green so cleared pixels stand out in saved images; the other
                // indices take the high byte of each palette component.
                image.setPixel(x, y,
                               i == 0 ? qRgb(0, 90, 0)
                                      : qRgb(kx_palette(0)[i] >> 8, kx_palette(1)[i] >> 8, kx_palette(2)[i] >> 8));
            }
        QDir().mkpath(QStringLiteral(BUILD_DIR "/screenshots"));
        image.save(QStringLiteral(BUILD_DIR "/screenshots/bootmenu-") + name + QStringLiteral(".png"));
    }
};

// Entry 0 is always the flash image and the names follow from 1, so count is the number of names;
// all three end marks are put one past the last entry.
kx_menu menuOf(const std::vector<const char*>& names, int defaultEntry = 0)
{
    kx_menu m{};
    std::strcpy(m.entries[0], "DM7000 FlashImage 2.6.9");
    for (const char* n : names)
        std::strcpy(m.entries[++m.count], n);
    m.default_entry = defaultEntry;
    m.cf_end = m.usb_end = m.hdd_end = m.count + 1;
    return m;
}

// Top y of the six rows the menu window shows, 80 pixels apart.
const int rowTop[6] = {50, 130, 210, 290, 370, 450};

// The row whose selection bar (colour 5) is drawn.
int barRow(const Screen& s)
{
    // A second row with a bar sets found to 99, so a doubled bar never matches a row number.
    int found = -1;
    for (int r = 0; r < 6; r++)
        if (s.count(400, rowTop[r] + 30, 1, 1, 5) == 1)
            found = found < 0 ? r : 99;
    return found;
}

TEST(BootMenuDrawing, EveryPrintableCharacterHasAGlyphAndOthersTheSubstitute)
{
    Screen s;
    int substitute = 0;
    for (int c = 32; c < 256; c++) {
        SCOPED_TRACE(c);
        const char text[2] = {char(c), 0};
        kx_clear_screen();
        // kx_draw_text returns the drawn width, used below to bound the cell.
        const int width = kx_draw_text(10, 10, 68, text, 2, 0);
        EXPECT_GT(width, 0) << "drawn blank";
        // Printable ASCII other than space must light at least one pixel in colour 2.
        if (c > 32 && c < 127)
            EXPECT_GT(s.count(10, 10, width, 68, 2), 0);
        // 127 is the first character past printable ASCII, so its width sets the substitute's
        // width for all later codes.
        if (c == 127)
            substitute = width;
        if (c >= 127)
            EXPECT_EQ(width, substitute) << "a character the font lacks is drawn as the box";
    }
    // Wider letters are wider, and the height scales the width.
    EXPECT_GT(kx_draw_text(0, 100, 68, "W", 2, 0), kx_draw_text(0, 200, 68, "i", 2, 0));
    // For example, if "HDD" at height 28 were 40 wide, scaling by 68/28 gives about 97, so the
    // height-68 draw must be 89 to 105 wide.
    EXPECT_NEAR(kx_draw_text(0, 300, 28, "HDD", 2, 0) * 68.0 / 28, kx_draw_text(0, 400, 68, "HDD", 2, 0), 8);
}

TEST(BootMenuDrawing, TextStaysInItsCellAndOnTheScreen)
{
    Screen s;
    const int width = kx_draw_text(100, 200, 42, "Mg|", 2, 1);
    EXPECT_GT(width, 0);
    // Nothing outside the cell, background filled inside it.
    EXPECT_EQ(s.count(100, 190, width, 10, 2), 0);
    EXPECT_EQ(s.count(100, 242, width, 10, 2), 0);
    // Every pixel in the cell is either text (2) or the background passed as the last argument
    // (1).
    EXPECT_EQ(s.count(100, 200, width, 42, 1) + s.count(100, 200, width, 42, 2), width * 42);
    // Past the right and bottom edges: clipped, the line's spare bytes untouched.
    kx_draw_text(700, 560, 68, "WWWW", 3, 0);
    for (uint32_t y = 0; y < KX_HEIGHT; y++)
        for (uint32_t x = KX_WIDTH; x < Screen::Line; x++)
            ASSERT_EQ(s.pixels[y * Screen::Line + x], 0xEE);
}

TEST(BootMenuScreen, FirstFrames)
{
    // first is the window's first entry, row the selected row in the window, thumb whether the
    // scroll bar's thumb (colour 128) is drawn.
    struct Case
    {
        const char* what;
        int images, defaultEntry;
        int first, row;
        bool thumb;
    } cases[] = {
        {"only the flash", 0, 0, 0, 0, false},
        {"12 images, default 8", 12, 8, 3, 5, true},
        {"default on screen", 12, 4, 0, 4, true},
        {"five images", 5, 5, 0, 5, false},
        {"default past the end", 3, 9, 0, 0, false},
    };
    // With 12 images and default 8 there are 13 entries; the default goes on the bottom row, so
    // first is 8 − 5 = 3. A default past the end falls back to entry 0, and six or fewer entries
    // fit without a thumb.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s;
        std::vector<std::string> names;
        for (int i = 0; i < c.images; i++)
            names.push_back("Image " + std::to_string(i + 1));
        std::vector<const char*> pointers;
        for (const auto& n : names)
            pointers.push_back(n.c_str());
        const kx_menu m = menuOf(pointers, c.defaultEntry);
        int first = -1, row = -1;
        // kx_menu_frame takes this 50 × 40 byte buffer; the test only supplies it.
        unsigned char label[50 * 40];
        kx_menu_frame(&m, &first, &row, label);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(barRow(s), c.row);
        EXPECT_EQ(s.count(654, 54, 12, 452, 128) > 0, c.thumb);
        EXPECT_GT(s.grey(50, 30, 50, 500), 50 * 500 * 9 / 10) << "the banner, doubled";
        // The grey ramp must not reach the strip x 100 to 129.
        EXPECT_EQ(s.grey(100, 30, 30, 500), 0);
        // Selected entry in colour 2, the others in 4.
        EXPECT_GT(s.count(175, rowTop[row] + 1, 400, 68, 2), 0);
        // Another entry is in colour 4: the first row, or the second when the selection is on the
        // first.
        if (c.images > 0)
            EXPECT_GT(s.count(175, rowTop[row == 0 ? 1 : 0] + 1, 400, 68, 4), 0);
        s.save(QString::fromLatin1(c.what).replace(' ', '-').replace(',', ""));
    }
}

// Feeds the remote control's codes one poll at a time, as a person presses keys.
class Remote
{
public:
    // Codes go through a pipe whose read end is non-blocking and given to kx_use_remote; each is
    // written as two bytes, high byte first.
    explicit Remote(std::vector<uint16_t> codes)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        m_read = fds[0];
        m_write = fds[1];
        fcntl(m_read, F_SETFL, O_NONBLOCK);
        kx_use_remote(m_read);
        m_thread = std::thread([this, codes] {
            for (uint16_t code : codes) {
                const unsigned char bytes[2] = {uint8_t(code >> 8), uint8_t(code)};
                EXPECT_EQ(write(m_write, bytes, 2), 2);
                // The next key once the menu took this one and had time to act on it.
                int pending = 1;
                // Waits until the menu has read the bytes, then 60 ms more so it redraws before
                // the next key; m_stop ends the wait once the destructor runs, so join can't hang
                // on unread bytes.
                while (pending > 0 && !m_stop)
                    ioctl(m_read, FIONREAD, &pending), std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
        });
    }
    ~Remote()
    {
        m_stop = true;
        m_thread.join();
        close(m_read);
        close(m_write);
        // -1 detaches the remote so later tests start with none.
        kx_use_remote(-1);
    }

private:
    int m_read = -1, m_write = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

constexpr uint16_t Up = 0x5C0E, Down = 0x5C0F, Ok = 0x5C30, NoLogo = 0x5C55, Mute = 0x5C20, Pause = 0x5C28;

// The entry whose name row r of the window shows: its text pixels (colour 2
// or 4) up to the screen's edge are those of that name drawn alone, cut where
// the bar ends (x = 615); -1 when none matches.
int shownEntry(Screen& s, const kx_menu& m, int r)
{
    const int top = rowTop[r] + 1;
    // Text is either colour: 2 for the selected entry, 4 for the others.
    auto textAt = [&](const std::vector<unsigned char>& pixels, int x, int y) {
        const unsigned char p = pixels[size_t(y) * Screen::Line + size_t(x)];
        return p == 2 || p == 4;
    };
    int shown = -1;
    // Tries each entry in turn until one draws exactly what the row shows.
    for (int e = 0; e <= m.count && shown < 0; e++) {
        // A fresh buffer filled with 1 holds only the candidate's text, in colour 2.
        std::vector<unsigned char> alone(Screen::Line * KX_HEIGHT, 1);
        kx_attach_screen(alone.data(), Screen::Line);
        kx_draw_text(175, top, 68, m.entries[e], 2, 0);
        bool same = true;
        for (int y = top; y < top + 68 && same; y++)
            for (int x = 175; x < KX_WIDTH && same; x++)
                same = (x < 615 && textAt(alone, x, y)) == textAt(s.pixels, x, y);
        if (same)
            shown = e;
    }
    // Drawing must go back to the real screen after the trial draws.
    kx_attach_screen(s.pixels.data(), Screen::Line);
    return shown;
}

// The scroll bar as drawn: its frame and thumb.
std::vector<unsigned char> scrollBar(const Screen& s)
{
    std::vector<unsigned char> bar;
    // Takes the block x 650 to 670, y 50 to 510, frame and thumb together.
    for (int y = 50; y <= 510; y++)
        for (int x = 650; x <= 670; x++)
            bar.push_back(s.at(x, y));
    return bar;
}

TEST(BootMenuInput, KeysMoveTheSelectionAndStartTheEntry)
{
    std::vector<const char*> names = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    struct Case
    {
        const char* what;
        std::vector<uint16_t> keys;
        int chosen;
        bool noLogo;
        int first; // the window's first entry at the end, from the drawn bar
    } cases[] = {
        {"down, ok", {Down, Ok}, 1, false, 0},
        {"up at the top does nothing", {Up, Up, Ok}, 0, false, 0},
        {"down past the window scrolls", {Down, Down, Down, Down, Down, Down, Down, Ok}, 7, false, 2},
        {"down past the end stays", std::vector<uint16_t>(12, Down), -1, false, 3},
        {"then up scrolls back", {Down, Down, Down, Down, Down, Down, Down, Up, Up, Up, Up, Up, Up, Up, Ok},
         0, false, 0},
        {"up at the top of a scrolled window scrolls one", {Down, Down, Down, Down, Down, Down, Down, Up, Up, Up, Up,
         Up, Up, Ok}, 1, false, 1},
        {"up from the end to the top", {Down, Down, Down, Down, Down, Down, Down, Down, Down, Down, Up, Up, Up, Up,
         Up, Up, Up, Up, Up, Up, Ok}, 0, false, 0},
        {"skip logo", {Down, Down, NoLogo}, 2, true, 0},
        {"a key without effect", {Mute, Down, Ok}, 1, false, 0},
    };
    // Each case is copied because an unfinished key list gets Ok appended.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        // The menu has nine entries (0 to 8), so twelve Downs stop at 8; the appended Ok then
        // chooses it and the window starts at 3.
        if (c.chosen < 0) {
            c.keys.push_back(Ok);
            c.chosen = 8;
        }
        Screen s;
        const kx_menu m = menuOf(names);
        int noLogo = -1;
        int chosen = -1;
        {
            // The inner scope destroys the Remote right after kx_run_menu returns, so its thread
            // is joined and the remote detached before checking.
            Remote remote(c.keys);
            // Seven Downs then six Ups: five Ups bring the selection to entry 2 on row 0 of the
            // window starting at 2, and the sixth scrolls it to start at 1.
            chosen = kx_run_menu(&m, &noLogo);
        }
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(noLogo, int(c.noLogo));
        // The bar sits on the chosen entry's row, its index less the window's first.
        EXPECT_EQ(barRow(s), chosen - c.first);
        // The window as drawn: six names from its first entry on, nothing left of earlier ones.
        for (int r = 0; r < 6; r++)
            EXPECT_EQ(shownEntry(s, m, r), c.first + r) << "row " << r;
        s.save(QStringLiteral("keys-") + QString::fromLatin1(c.what).replace(' ', '-').replace(',', ""));
        // The scroll bar as the first frame of a menu opening on the same window draws it.
        Screen opening;
        // A default on the bottom row makes the first frame start at default − 5, so first 2 needs
        // default 7; 0 leaves the window unscrolled.
        const kx_menu same = menuOf(names, c.first > 0 ? c.first + 5 : 0);
        int first = -1, row = -1;
        unsigned char label[50 * 40];
        kx_menu_frame(&same, &first, &row, label);
        ASSERT_EQ(first, c.first);
        EXPECT_TRUE(scrollBar(s) == scrollBar(opening)) << "the thumb is not where the window is";
    }
}

TEST(BootMenuPause, DissolveStepsClearEveryTileAlikeAndBringItBack)
{
    Screen s;
    const kx_menu m = menuOf({"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta"}, 3);
    int first, row;
    unsigned char label[50 * 40];
    kx_menu_frame(&m, &first, &row, label);
    const std::vector<unsigned char> picture = s.pixels;
    // No pixel is 0 beforehand, so every 0 afterwards was cleared by kx_dissolve.
    ASSERT_EQ(s.count(0, 0, KX_WIDTH, KX_HEIGHT, 0), 0) << "the picture must have no cleared pixel of its own";
    s.save("pause-before");

    // Cleared pixels of each 8 x 8 tile, as offsets in the tile.
    auto cleared = [&](int tx, int ty) {
        std::vector<int> at;
        for (int i = 0; i < 64; i++)
            if (s.at(tx + i % 8, ty + i / 8) == 0)
                at.push_back(i);
        return at;
    };
    auto sparesUntouched = [&] {
        for (uint32_t y = 0; y < KX_HEIGHT; y++)
            for (uint32_t x = KX_WIDTH; x < Screen::Line; x++)
                if (s.pixels[y * Screen::Line + x] != 0xEE)
                    return false;
        return true;
    };
    // 64 steps clear all 8 × 8 pixels of a tile; 0 clears none.
    for (int steps : {0, 1, 7, 32, 63, 64}) {
        SCOPED_TRACE(steps);
        s.pixels = picture;
        // A null source clears pixels; a picture as source copies them back from it.
        kx_dissolve(steps, nullptr);
        const std::vector<int> pattern = cleared(0, 0);
        // Each step clears one more pixel per tile, never one already cleared.
        EXPECT_EQ(int(pattern.size()), steps) << "one pixel a tile and step, never the same twice";
        for (int ty = 0; ty < KX_HEIGHT; ty += 8)
            for (int tx = 0; tx < KX_WIDTH; tx += 8)
                ASSERT_EQ(cleared(tx, ty), pattern) << "tile at " << tx << "," << ty;
        EXPECT_TRUE(sparesUntouched()) << "a line's bytes past the screen's width are not the picture";
        if (steps == 32)
            s.save("pause-half-dissolved");
    }

    // Back from the saved copy: half way, then whole, byte for byte.
    kx_dissolve(64, nullptr);
    // After a full clear, 32 steps from the picture bring back half of each tile's pixels.
    kx_dissolve(32, picture.data());
    EXPECT_EQ(s.count(0, 0, KX_WIDTH, KX_HEIGHT, 0), KX_WIDTH * KX_HEIGHT / 2);
    int wrong = 0;
    for (size_t i = 0; i < s.pixels.size(); i++)
        wrong += s.pixels[i] != 0 && s.pixels[i] != picture[i];
    EXPECT_EQ(wrong, 0) << "a pixel came back that was not the picture's";
    kx_dissolve(64, picture.data());
    EXPECT_TRUE(s.pixels == picture);
}

// The pause key clears the screen and waits for the pause key again, other
// keys going nowhere, then brings the picture back as it was.
TEST(BootMenuPause, PauseClearsTheScreenUntilPauseAgainAndRestoresIt)
{
    Screen s;
    const kx_menu m = menuOf({"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"}, 7);
    int first, row;
    unsigned char label[50 * 40];
    kx_menu_frame(&m, &first, &row, label);
    const std::vector<unsigned char> picture = s.pixels;

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A bare pipe rather than Remote, because keys must be pressed at chosen moments between
    // checks.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    kx_use_remote(fds[0]);
    auto press = [&](uint16_t code) {
        const unsigned char bytes[2] = {uint8_t(code >> 8), uint8_t(code)};
        EXPECT_EQ(write(fds[1], bytes, 2), 2);
        int pending = 1;
        // Waits up to 400 × 5 ms, two seconds, for the reader to take the bytes.
        for (int i = 0; i < 400 && pending > 0; i++)
            ioctl(fds[0], FIONREAD, &pending), std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    auto clearedFor = [&](std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        // Polls every 10 ms until the whole screen is 0 or the time runs out.
        while (s.count(0, 0, KX_WIDTH, KX_HEIGHT, 0) != KX_WIDTH * KX_HEIGHT) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };

    std::atomic<int> key{-1};
    // kx_wait_key blocks through the pause, so it runs in its own thread while the test presses
    // keys.
    std::thread waiting([&] { key = kx_wait_key(1500, 0); });
    press(Pause);
    const bool clearedAfterPause = clearedFor(std::chrono::seconds(3));
    EXPECT_TRUE(clearedAfterPause);
    s.save("pause-cleared");
    press(Down);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The Down pressed during the pause must leave the screen fully cleared.
    EXPECT_EQ(s.count(0, 0, KX_WIDTH, KX_HEIGHT, 0), KX_WIDTH * KX_HEIGHT) << "another key ended the pause";
    press(Pause);
    // Joined only after the second Pause, so the wait has returned before the remote is detached
    // and the pipe closed.
    waiting.join();
    kx_use_remote(-1);
    close(fds[0]);
    close(fds[1]);
    s.save("pause-after");
    EXPECT_TRUE(s.pixels == picture) << "the picture did not come back as it was";
    EXPECT_EQ(key, KX_NO_KEY) << "neither the pause key nor a key pressed while paused reaches the menu";
}

TEST(BootMenuInput, KeyTable)
{
    struct Case
    {
        uint16_t code;
        int key;
    } cases[] = {{0x5C00, 0}, {0x5C09, 9}, {0x5C0E, 12}, {0x5C0F, 13}, {0x5C30, 14}, {0x5C28, 15},
                 {0x5C55, 17}, {0x5C2D, 19}, {0x5C20, 31}, {0x5C82, 23}, {0x5C0A, KX_NO_KEY},
                 {0x5CFF, KX_NO_KEY}, {0x1234, 0x34}, {0xFFFF, 0x3F}};
    // Codes with the 0x5C prefix go through the table, and unknown ones give KX_NO_KEY; for the
    // other codes here the expected key is the low six bits, so 0x1234 gives 0x34.
    for (const Case& c : cases)
        EXPECT_EQ(kx_translate(c.code), c.key) << std::hex << c.code;
}

TEST(BootMenuInput, NoRemoteWaitsRunOut)
{
    kx_use_remote(-1);
    const auto start = std::chrono::steady_clock::now();
    // With no remote attached the wait runs out and returns KX_TIMEOUT, and the test expects it to
    // take at least 150 ms.
    EXPECT_EQ(kx_wait_key(20, 0), KX_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

// ---- Configuration and listing ----------------------------------------------------------

QString write(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    // f closes when it leaves scope, so the bytes are on disk before the returned path is read.
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

TEST(BootMenuConfig, ReadsWhatTheDesktopWritesAndDefaultsOtherwise)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* what;
        QByteArray file; // null: missing
        const char* defaultImage;
        bool menuOff, logoOff;
        const char* nfsPath;
        const char* receiverIp;
    } cases[] = {
        {"the desktop's file", "2.0\nalpha\ndummy\nno\nno\nexport/dm\n10.0.0.2\n10.0.0.5\n", "alpha", true, true,
         "export/dm", "10.0.0.5"},
        {"missing", QByteArray(), "FlashImage", false, false, "no", "no"},
        {"another version", "1.0\nalpha\n", "FlashImage", false, false, "no", "no"},
        {"carriage returns", "2.0\r\nalpha\r\n", "FlashImage", false, false, "no", "no"},
        {"short", "2.0\nbeta\n", "beta", false, false, "", ""},
        {"a long default is cut", "2.0\n" + QByteArray(200, 'x') + "\nx\nyes\nyes\nno\nno\nno\n",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", false, false, "no", "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = c.file.isNull() ? dir.filePath("none") : write(dir, "kxpro.cfg", c.file);
        kx_config cfg;
        // Filling with 0x55 makes any field the reader leaves unset show up, rather than passing
        // by a lucky zero.
        std::memset(&cfg, 0x55, sizeof cfg);
        kx_read_config(path.toLocal8Bit().constData(), &cfg);
        // The version reads "2.0" in every case, even for a missing or rejected file.
        EXPECT_STREQ(cfg.version, "2.0");
        EXPECT_STREQ(cfg.default_image, c.defaultImage);
        // In the desktop's file, "no" on the fourth and fifth lines turns the menu and logo off,
        // and "yes" leaves them on. A file with version and default only leaves the NFS values
        // empty, while a missing file, another version or carriage returns give the defaults.
        EXPECT_EQ(bool(cfg.menu_off), c.menuOff);
        EXPECT_EQ(bool(cfg.logo_off), c.logoOff);
        EXPECT_STREQ(cfg.nfs_path, c.nfsPath);
        EXPECT_STREQ(cfg.receiver_ip, c.receiverIp);
    }

    kx_config cfg;
    kx_read_config(write(dir, "w.cfg", "2.0\nalpha\nalpha\nno\nyes\nno\nno\n10.0.0.5\n").toLocal8Bit().constData(),
                   &cfg);
    // Writing back replaces the second and third lines with "beta" and keeps the others as read.
    ASSERT_EQ(kx_write_config(dir.filePath("w.cfg").toLocal8Bit().constData(), &cfg, "beta"), 0);
    QFile back(dir.filePath("w.cfg"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), "2.0\nbeta\nbeta\nno\nyes\nno\nno\n10.0.0.5\n");
    // A null path must report failure rather than write anything.
    EXPECT_NE(kx_write_config(nullptr, &cfg, "beta"), 0);
}

// Values that reach the shell must be what they claim to be.
TEST(BootMenuConfig, NfsValuesAreCheckedBeforeTheyReachACommand)
{
    for (const char* ip : {"10.0.0.2", "192.168.1.255", "0.0.0.0"})
        EXPECT_TRUE(kx_valid_ip(ip)) << ip;
    // A trailing space, a fifth part, a part over 255 and shell characters are all rejected.
    for (const char* ip : {"", "no", "10.0.0", "10.0.0.256", "10.0.0.2;reboot", "10.0.0.2 ", "1.2.3.4.5", "a.b.c.d"})
        EXPECT_FALSE(kx_valid_ip(ip)) << ip;
    for (const char* path : {"export/dm", "srv/nfs-share_1.0", "/abs"})
        EXPECT_TRUE(kx_valid_export(path)) << path;
    for (const char* path : {"", "no", "x;reboot", "a b", "$(id)", "x`id`", "x&"})
        EXPECT_FALSE(kx_valid_export(path)) << path;
}

TEST(BootMenuListing, NamesBecomeEntriesAndTheLastMatchIsTheDefault)
{
    QTemporaryDir dir;
    kx_menu m{};
    int found = 0;
    // A missing listing returns 0 and leaves found at 0.
    EXPECT_EQ(kx_add_listing(&m, dir.filePath("missing").toLocal8Bit().constData(), "beta", &found), 0);
    EXPECT_EQ(found, 0);

    // The tail of a name longer than the reader's buffer is no name of its own either.
    const QByteArray name27(27, 'n'), name30(30, 'l'), name260(260, 't');
    // name27 fits an entry while name30 and name260 don't; the empty line is dropped, and "Beta"
    // differs from "beta" in case.
    const QString cf =
        write(dir, "rc4", "alpha\nbeta\n" + name27 + "\n" + name30 + "\n" + name260 + "\n\nBeta\n");
    const QString usb = write(dir, "rc0", "beta\ngamma");
    ASSERT_EQ(kx_add_listing(&m, cf.toLocal8Bit().constData(), "beta", &found), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(m.count, 4) << "a name longer than an entry is left out, not split";
    EXPECT_STREQ(m.entries[3], name27.constData());
    EXPECT_STREQ(m.entries[4], "Beta");
    // Entries run alpha 1, beta 2, name27 3, Beta 4, so the match is case-sensitive and stays on
    // 2.
    EXPECT_EQ(m.default_entry, 2);
    ASSERT_EQ(kx_add_listing(&m, usb.toLocal8Bit().constData(), "beta", &found), 1);
    EXPECT_EQ(m.count, 6);
    // The stick's "beta" lands at 5 after its listing is appended, and the later match wins.
    EXPECT_EQ(m.default_entry, 5) << "the last match in scan order";

    // Beyond 98 images the rest are left out.
    QByteArray many;
    for (int i = 0; i < 120; i++)
        many += "img" + QByteArray::number(i) + "\n";
    kx_menu full{};
    ASSERT_EQ(kx_add_listing(&full, write(dir, "rc1", many).toLocal8Bit().constData(), "img110", &found), 1);
    // Entry 0 is the flash image, so 98 names fit and img97 is the last; img110 is never listed,
    // so the default stays 0.
    EXPECT_EQ(full.count, KX_ENTRIES - 1);
    EXPECT_STREQ(full.entries[98], "img97");
    EXPECT_EQ(full.default_entry, 0);
}

} // namespace

namespace {

// The command line's preview is the menu's first screen, from a
// configuration and a list of images.
TEST(BootMenuPreview, DrawsTheFirstScreenOfTheseImages)
{
    QTemporaryDir dir;
    const QString cfg = write(dir, "kxpro.cfg", "2.0\nbeta\nbeta\nyes\nyes\nno\nno\n10.0.0.5\n");
    // Colours read back from the preview image: the selection bar's and the light grey of the
    // label.
    const QRgb bar = qRgb(40, 90, 40), label = qRgb(210, 210, 210);
    struct Case
    {
        const char* what;
        QString cfg;
        QStringList images;
        int barRow;
        bool usbLabel;
    } cases[] = {
        {"defaults: the flash", QString(), {"alpha", "usb:beta"}, 0, false},
        {"the configured default on the stick", cfg, {"alpha", "usb:beta"}, 2, true},
        {"the default not among them", cfg, {"alpha", "gamma"}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = BootMenuVerb::preview(c.cfg, c.images);
        ASSERT_EQ(image.size(), QSize(KX_WIDTH, KX_HEIGHT));
        // The bar must be on the expected row of the first three and on no other.
        for (int r = 0; r < 3; r++)
            EXPECT_EQ(image.pixel(400, rowTop[r] + 30) == bar, r == c.barRow) << r;
        int lit = 0;
        for (int y = 500; y < 528; y++)
            for (int x = 55; x < 105; x++)
                lit += image.pixel(x, y) == label;
        // The label area at x 55 to 104, y 500 to 527 lights only when the selected entry is on
        // the stick.
        EXPECT_EQ(lit > 0, c.usbLabel);
    }
    // An image with a prefix other than those above makes preview throw Error.
    EXPECT_THROW(BootMenuVerb::preview(QString(), {"floppy:alpha"}), Error);
}

} // namespace
