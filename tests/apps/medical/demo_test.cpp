// The medical image demo run in-process and driven as a user would: files
// opened through the scripted file dialog, commands from the frame, the
// toolbar and keys, every dialog and the header sheet taken over as it
// opens; the view's pixels checked with ImageMagick, DICOM with dcmdump and
// dcm2pnm.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "demo.h"
#include "magick_compare.h"
#include "testing.h"
#include "velk_ui_driver.h"

namespace ui = velk::uitest;
using namespace VelkMedicalImageDemo;

namespace {

// Each char becomes one UTF-16 unit and back with no decoding, so the pair of helpers suits ASCII
// text; a path with multi-byte characters would not survive them.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Starts a fresh application for each test, with one test picture in the test's own folder. The
// helpers drive the real frame window, so a test sees what the message handlers do and not just
// what the library returns.
class DemoTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here leaves SetUp early with app_ or frame_ still null.
    // TearDown runs even then, which is why it tests both.
    for (const char* tool : {"convert", "compare", "dcmdump", "dcm2pnm"})
      if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    // An asymmetric picture, so that every turn and flip shows.
    std::string ppm = "P6\n61 47\n255\n";
    // The largest values are 60 * 4 = 240, 46 * 5 = 230 and 63 * 3 = 189, so no channel wraps
    // round within its byte. Width and height differ too, so a quarter turn changes the picture's
    // size as well as its pixels.
    for (int y = 0; y < 47; ++y)
      for (int x = 0; x < 61; ++x) ppm += {char(x * 4), char(y * 5), char((x ^ y) * 3)};
    velktest::write_file(Path("in.ppm"), ppm);
    // Standard error is merged into the output, so an empty string means that convert ran without
    // an error or a warning.
    ASSERT_EQ("", velktest::run_capture("convert '" + Path("in.ppm") + "' '" + Path("in.png") + "' 2>&1"));
    app_ = std::make_unique<CVelkMedicalImageDemoApp>();
    ASSERT_TRUE(app_->InitInstance());
    frame_ = app_->Frame();
    view_ = app_->View();
    ASSERT_TRUE(frame_ && view_ && view_->Handle());
  }
  void TearDown() override {
    if (app_) {
      // The window is destroyed while the application object still exists; ExitInstance comes
      // after it.
      if (frame_ && frame_->m_hWnd) ::DestroyWindow(frame_->m_hWnd);
      app_->ExitInstance();
    }
  }

  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }

  // SendMessage returns once the handler is done, which for a modal dialog means after the dialog
  // has ended. The pump then works off what the handler posted, so that callers can check the
  // result straight away.
  void Command(UINT id) {
    ::SendMessageW(frame_->m_hWnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    ui::Pump();
  }
  // Runs a command whose dialog `fn` works and ends.
  int CommandWithDialog(UINT id, const std::function<void(HWND)>& fn) {
    // A window the script left open is closed, so that no test waits for ever.
    ui::ModalHook hook([&fn](HWND h) {
      // fn runs while Command below is still waiting for the dialog to end, so the test's results
      // have to leave through captured variables. The close is posted and not sent, so it is
      // handled after this callback has returned.
      fn(h);
      if (::IsWindow(h)) ::PostMessageW(h, WM_CLOSE, 0, 0);
    });
    Command(id);
    // The count tells a command that opened no dialog (0) from one whose dialog was worked (1);
    // without it the checks inside fn could be skipped unnoticed.
    return hook.Calls();
  }
  // The answer has to be queued before the command, because the command does not return until the
  // file dialog is done. The script ends with this scope, so it cannot answer a later dialog.
  void Open(const std::string& path) {
    ui::FileDialogScript files;
    files.Answer(Wide(path));
    Command(ID_FILE_OPEN);
  }
  void Save(const std::string& path) {
    ui::FileDialogScript files;
    files.Answer(Wide(path));
    Command(ID_FILE_SAVE);
  }
  // The view's picture, and the image part of it.
  std::string ShownImage(const std::string& name) {
    // Renders the whole view, then cuts out the rectangle of the frame's size at ImageOrigin. The
    // picture has to fit inside the view: a crop reaching past the edge would come out smaller and
    // compare as different. Dropping the page offset and the alpha channel leaves plain pixels to
    // compare.
    const std::string whole = Path(name + "_view.png");
    EXPECT_TRUE(VelkUiRenderPng(view_->m_hWnd, Wide(whole).c_str()));
    POINT at = view_->ImageOrigin();
    const FrameRecord& f = view_->Frame();
    const std::string crop = Path(name + ".png");
    velktest::run_capture("convert '" + whole + "' -crop " + std::to_string(f.dwWidth) + "x" +
                          std::to_string(f.dwHeight) + "+" + std::to_string(at.x) + "+" + std::to_string(at.y) +
                          " +repage -alpha off '" + crop + "' 2>&1");
    return crop;
  }
  // The frame the view holds, as a PPM.
  std::string HeldFrame(const std::string& name) {
    // The held pixels carry no text lines; those appear in the view's drawing. This makes the
    // result fit for comparing with other decoders, where ShownImage would include the text.
    const FrameRecord& f = view_->Frame();
    std::string ppm = "P6\n" + std::to_string(f.dwWidth) + " " + std::to_string(f.dwHeight) + "\n255\n";
    for (LONG y = 0; y < f.dwHeight; ++y)
      for (LONG x = 0; x < f.dwWidth; ++x) {
        // Rows are dwStride bytes apart and pixels four bytes, blue first. With a stride of 244,
        // pixel (1, 2) starts at 2 * 244 + 4 = 492. PPM wants red first, hence the order 2, 1, 0;
        // the fourth byte is dropped.
        const BYTE* p = &f.pixels[(size_t)(y * f.dwStride + x * 4)];
        ppm += {char(p[2]), char(p[1]), char(p[0])};
      }
    velktest::write_file(Path(name), ppm);
    return Path(name);
  }
  // With frames empty the script gets no second argument and writes its default, which the tests
  // rely on being three frames. Its output is not looked at here, so a script that fails shows up
  // when the file is opened.
  std::string MakeDicom(const std::string& name, const std::string& frames = "") {
    const std::string out = Path(name);
    velktest::run_capture("/usr/bin/python3 '" VELK_TEST_SOURCE_DIR "/make_dicom.py' '" + out + "' " + frames + " 2>&1");
    return out;
  }

  // The fixture owns the application; frame_ and view_ are borrowed from it in SetUp and are not
  // deleted here.
  std::unique_ptr<CVelkMedicalImageDemoApp> app_;
  CFrameWnd* frame_ = nullptr;
  CVelkMedicalImageDemoView* view_ = nullptr;
};

TEST_F(DemoTest, OpenShowsThePictureCentredAndPixelEqual) {
  // With no picture loaded the image commands have to be disabled. Negative becomes available
  // after a load, as the menu test shows.
  EXPECT_FALSE(frame_->IsCommandEnabled(ID_IMAGE_NEGATIVE));
  EXPECT_FALSE(frame_->IsCommandEnabled(ID_DRAW));
  Open(Path("in.png"));
  ASSERT_EQ(61, view_->Frame().dwWidth);
  EXPECT_FALSE(view_->IsDicom());
  EXPECT_EQ(1, view_->FrameCount());
  RECT rc{};
  ::GetClientRect(view_->m_hWnd, &rc);
  POINT at = view_->ImageOrigin();
  // Integer division rounds the odd pixel down: a client width of 800 gives (800 - 61) / 2 = 369.
  EXPECT_EQ((rc.right - 61) / 2, at.x);
  EXPECT_EQ((rc.bottom - 47) / 2, at.y);
  EXPECT_EQ(0, velktest::PixelDifferences(ShownImage("shown"), Path("in.png")));
  EXPECT_EQ(Path("in.png"), Narrow(ui::Text(frame_->m_hWnd)));
  // The toolbar follows the update-UI states once the loop is idle.
  app_->OnIdle(0);
  EXPECT_TRUE(ui::Enabled(frame_->ToolbarButton(ID_IMAGE_RIGHT90)));
  EXPECT_FALSE(ui::Enabled(frame_->ToolbarButton(ID_EDIT_UNDO)));
}

// The toolbar's buttons show their images from the program's toolbar bitmap
// (the see-through grey as the button face, a disabled image in grey) and
// keep the commands' texts as their names.
TEST_F(DemoTest, ToolbarButtonsShowTheirResourceImages) {
  HBITMAP strip = ::LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
  ASSERT_TRUE(strip);
  HDC mem = ::CreateCompatibleDC(nullptr);
  // The former bitmap is kept so that it can be selected back at the end; GDI does not delete a
  // bitmap that is still selected into a device context.
  HGDIOBJ old = ::SelectObject(mem, strip);
  // Image i of the strip as the button draws it.
  auto expected = [&](int i, bool enabled) {
    std::string ppm = "P6\n16 15\n255\n";
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 16; ++x) {
        // The strip holds its images side by side, 16 pixels each, so image 4 covers columns 64 to
        // 79.
        COLORREF c = ::GetPixel(mem, i * 16 + x, y);
        // The background test has to come first: in a disabled image every other colour turns to
        // one grey, and the background would turn with it.
        if (c == RGB(0xC0, 0xC0, 0xC0)) c = RGB(0xF0, 0xF0, 0xF0);
        else if (!enabled) c = RGB(0x6D, 0x6D, 0x6D);
        ppm += {char(GetRValue(c)), char(GetGValue(c)), char(GetBValue(c))};
      }
    // The suffix keeps the enabled and disabled versions of one image in separate files; image 2
    // is compared in both states.
    const std::string name = Path("image" + std::to_string(i) + (enabled ? "" : "_off") + ".ppm");
    velktest::write_file(name, ppm);
    return name;
  };
  // The image centred in the 23 x 22 button.
  auto shown = [&](UINT id) {
    const std::string whole = Path("button" + std::to_string(id) + ".png"), crop = whole + ".crop.png";
    EXPECT_TRUE(VelkUiRenderPng(frame_->ToolbarButton(id), Wide(whole).c_str()));
    // The offset is the centring rounded down: (23 - 16) / 2 and (22 - 15) / 2 both give 3. The
    // crop leaves out the button's edge, which the strip does not contain.
    velktest::run_capture("convert '" + whole + "' -crop 16x15+3+3 +repage -alpha off '" + crop + "' 2>&1");
    return crop;
  };
  Open(Path("in.png"));
  // Button states are refreshed at idle time, so without this call Right 90 would still be drawn
  // as disabled after the load.
  app_->OnIdle(0);
  EXPECT_EQ(u"Right 90?", ui::Text(frame_->ToolbarButton(ID_IMAGE_RIGHT90)));
  // The numbers passed to expected are positions in the strip: 0 for Open, 2 for Undo and 4 for
  // Right 90.
  EXPECT_EQ(0, velktest::PixelDifferences(shown(ID_IMAGE_RIGHT90), expected(4, true)));
  EXPECT_EQ(0, velktest::PixelDifferences(shown(ID_FILE_OPEN), expected(0, true)));
  EXPECT_EQ(0, velktest::PixelDifferences(shown(ID_EDIT_UNDO), expected(2, false)));
  // Two different buttons must differ, which shows that the crops hold real images and the zeros
  // above are not blank against blank.
  EXPECT_NE(0, velktest::PixelDifferences(shown(ID_IMAGE_RIGHT90), shown(ID_IMAGE_LEFT90)));
  // Undo enabled by an operation shows its image in colour.
  ASSERT_TRUE(ui::Click(frame_->ToolbarButton(ID_IMAGE_RIGHT90)));
  app_->OnIdle(0);
  EXPECT_EQ(0, velktest::PixelDifferences(shown(ID_EDIT_UNDO), expected(2, true)));
  ::SelectObject(mem, old);
  ::DeleteDC(mem);
  ::DeleteObject(strip);
}

// The menu bar: a menu opens below its title with its items enabled as
// update-UI says; an item runs its command and closes the menu.
TEST_F(DemoTest, MenusOpenAndRunTheirCommands) {
  // Looks the item up in whatever menu is open at the moment of the call, so a menu has to be open
  // first, and no handle is kept from a menu that has since been closed.
  auto item = [&](UINT id) { return ::GetDlgItem(frame_->OpenMenu(), (int)id); };
  ASSERT_TRUE(ui::Click(frame_->MenuButton(4)));  // Image
  ASSERT_TRUE(frame_->OpenMenu());
  EXPECT_EQ(u"Negative", ui::Text(item(ID_IMAGE_NEGATIVE)));
  EXPECT_FALSE(ui::Enabled(item(ID_IMAGE_NEGATIVE)));
  ASSERT_TRUE(ui::Click(frame_->MenuButton(0)));  // File, in its place
  EXPECT_EQ(u"Open...    Ctrl+O", ui::Text(item(ID_FILE_OPEN)));
  {
    ui::FileDialogScript files;
    files.Answer(Wide(Path("in.png")));
    ASSERT_TRUE(ui::Click(item(ID_FILE_OPEN)));
    // The menu has to be gone as soon as the click returns. The pump stays inside the scope of the
    // script, so that a file dialog opening during it still finds its answer.
    EXPECT_EQ(nullptr, frame_->OpenMenu());
    ui::Pump();
  }
  ASSERT_EQ(61, view_->Frame().dwWidth);
  ui::Click(frame_->MenuButton(4));
  // The menu is opened anew after the load, and the item that was disabled before must now be
  // enabled.
  EXPECT_TRUE(ui::Enabled(item(ID_IMAGE_NEGATIVE)));
  ASSERT_TRUE(ui::Click(item(ID_IMAGE_NEGATIVE)));
  ui::Pump();
  EXPECT_EQ(1, view_->UndoCount());
  // Draw has no handler: never enabled.
  ui::Click(frame_->MenuButton(2));
  EXPECT_FALSE(ui::Enabled(item(ID_DRAW)));
  ui::Click(frame_->MenuButton(2));  // the title again closes it
  EXPECT_EQ(nullptr, frame_->OpenMenu());
}

TEST_F(DemoTest, TurnsFlipsAndNegativeMatchImageMagick) {
  struct Case {
    UINT id;
    const char* magick;
    bool toolbar;
  };
  // ImageMagick turns clockwise, so a left turn of 90 is its 270. There -flip swaps top and bottom
  // and -flop swaps left and right. The flag sends some cases through the toolbar and the rest
  // through WM_COMMAND, so both routes are covered.
  const Case cases[] = {{ID_IMAGE_RIGHT90, "-rotate 90", true},
                        {ID_IMAGE_LEFT90, "-rotate 270", false},
                        {ID_IMAGE_FLIP_VERTICAL, "-flip", true},
                        {ID_IMAGE_FLIP_HORIZONTAL, "-flop", false},
                        {ID_IMAGE_NEGATIVE, "-negate", false}};
  for (const Case& c : cases) {
    // Reopening the picture in each pass gives an unchanged source and an undo count starting from
    // zero; that is why each case expects exactly 1 and not a running total.
    Open(Path("in.png"));
    if (c.toolbar) {
      app_->OnIdle(0);
      ASSERT_TRUE(ui::Click(frame_->ToolbarButton(c.id))) << c.magick;
      ui::Pump();
    } else {
      Command(c.id);
    }
    const std::string want = Path(std::string("want") + std::to_string(c.id) + ".png");
    velktest::run_capture("convert '" + Path("in.png") + "' " + c.magick + " '" + want + "' 2>&1");
    EXPECT_EQ(0, velktest::PixelDifferences(ShownImage("got" + std::to_string(c.id)), want)) << c.magick;
    EXPECT_EQ(1, view_->UndoCount()) << c.magick;
  }
}

TEST_F(DemoTest, ElevenOperationsLeaveTenUndoSteps) {
  Open(Path("in.png"));
  // The eleventh operation goes past the limit of ten steps, so the count stays at 10 and one
  // operation can no longer be undone.
  for (int i = 0; i < 11; ++i) Command(ID_IMAGE_NEGATIVE);
  EXPECT_EQ(10, view_->UndoCount());
  int undone = 0;
  // The bound of 20 ends the loop should Undo stay enabled for ever. Ten passes use the menu
  // command four times (0, 3, 6, 9) and each of the two keys three times.
  while (frame_->IsCommandEnabled(ID_EDIT_UNDO) && undone < 20) {
    // The menu command, Ctrl+Z and Alt+Backspace in turn.
    if (undone % 3 == 0)
      Command(ID_EDIT_UNDO);
    else if (undone % 3 == 1)
      ASSERT_TRUE(ui::Key('Z', false, true));
    else
      ASSERT_TRUE(VelkUiKey(WM_SYSKEYDOWN, VK_BACK, FALSE));
    ++undone;
  }
  EXPECT_EQ(10, undone);
  EXPECT_EQ(10, view_->RedoCount());
  EXPECT_TRUE(frame_->IsCommandEnabled(ID_EDIT_REDO));
  // One redo moves one step back across: undo goes from 0 to 1 and redo from 10 to 9.
  Command(ID_EDIT_REDO);
  EXPECT_EQ(1, view_->UndoCount());
  EXPECT_EQ(9, view_->RedoCount());
}

TEST_F(DemoTest, DicomLinesWheelAndPerFrameCounters) {
  const std::string dcm = MakeDicom("three.dcm");
  Open(dcm);
  ASSERT_TRUE(view_->IsDicom());
  ASSERT_EQ(3, view_->FrameCount());
  // The table's keys hold the element number in the high half and the group in the low half, the
  // reverse of the usual notation: 0x00200010 is (0010,0020), the Patient ID, and 0x10500028 is
  // (0028,1050).
  EXPECT_EQ(u"Doe^Jane", view_->Table()[0x00100010].second.str());
  EXPECT_EQ(u"ID4711", view_->Table()[0x00200010].second.str());
  EXPECT_EQ(u"20240229", view_->Table()[0x00200008].second.str());
  EXPECT_EQ(u"128", view_->Table()[0x10500028].second.str());
  EXPECT_EQ(u"256", view_->Table()[0x10510028].second.str());
  // The yellow text starts at (x + 5, y + 5) and runs over four lines.
  const std::string whole = Path("dicom_view.png");
  ASSERT_TRUE(VelkUiRenderPng(view_->m_hWnd, Wide(whole).c_str()));
  POINT at = view_->ImageOrigin();
  // Paints everything that is not pure yellow black, trims the black border away and prints the
  // offset and height of what is left, which is the box around the text.
  const std::string box = velktest::run_capture("convert '" + whole +
                                                "' -fill black +opaque '#FFFF00' -trim -format '%X %Y %h' info: 2>&1");
  int bx = -1, by = -1, bh = 0;
  ASSERT_EQ(3, sscanf(box.c_str(), "+%d +%d %d", &bx, &by, &bh)) << box;
  EXPECT_GE(bx, at.x + 5);
  // The few pixels of play allow for the blank space a glyph has on its left and above it.
  EXPECT_LE(bx, at.x + 8);
  EXPECT_GE(by, at.y + 5);
  EXPECT_LE(by, at.y + 9);
  EXPECT_GT(bh, 30);  // four lines of text

  // The same four lines drawn over the frame by GDI here match the view.
  {
    const FrameRecord& f = view_->Frame();
    BITMAPINFO bmi{};
    // The negative height makes the bitmap top-down, so its first row in memory is the top row, as
    // in the held frame.
    bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), f.dwWidth, -f.dwHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bm = ::CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(dc && bm && bits);
    // Copying the buffer in one piece needs the frame's stride to be exactly width * 4, the row
    // size of a 32-bit bitmap. The loop that writes the PPM below relies on the same thing.
    std::memcpy(bits, f.pixels.data(), f.pixels.size());
    HGDIOBJ old = ::SelectObject(dc, bm);
    ::SetTextColor(dc, RGB(255, 255, 0));
    ::SetBkMode(dc, TRANSPARENT);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    const std::u16string lines[] = {u"C/W: 128/256", u"Name: Doe^Jane", u"ID: ID4711", u"Date: 20240229"};
    // No font is selected, so the lines use the device context's default font and its tmHeight as
    // their spacing. With a height of 16 they would start at 5, 21, 37 and 53.
    for (int i = 0; i < 4; ++i) ::TextOutW(dc, 5, 5 + i * tm.tmHeight, lines[i].c_str(), (int)lines[i].size());
    ::GdiFlush();
    // The bits are read after GdiFlush, because GDI may batch drawing calls and the memory could
    // still lack some of the text.
    FrameRecord drawn = f;
    std::memcpy(drawn.pixels.data(), bits, drawn.pixels.size());
    ::SelectObject(dc, old);
    ::DeleteObject(bm);
    ::DeleteDC(dc);
    std::string ppm = "P6\n" + std::to_string(f.dwWidth) + " " + std::to_string(f.dwHeight) + "\n255\n";
    for (size_t i = 0; i < drawn.pixels.size(); i += 4)
      ppm += {char(drawn.pixels[i + 2]), char(drawn.pixels[i + 1]), char(drawn.pixels[i])};
    velktest::write_file(Path("lines.ppm"), ppm);
    EXPECT_EQ(0, velktest::PixelDifferences(ShownImage("lines_shown"), Path("lines.ppm")));
  }

  // Counters per frame: an operation after an Undo clears that frame's redo only.
  Command(ID_IMAGE_NEGATIVE);
  // Frame 0 is left with one redo step. Frame 1 then starts at 0, gets one from its own Undo and
  // loses it to the next operation. Back on frame 0 the redo count must still be 1, which fails if
  // the frames share a counter.
  Command(ID_EDIT_UNDO);
  EXPECT_EQ(1, view_->RedoCount());
  // A step of -1 turns the wheel towards the user and goes to the next frame; +1 goes back.
  ASSERT_TRUE(ui::Wheel(view_->m_hWnd, -1));
  ui::Pump();
  ASSERT_EQ(1, view_->FrameIndex());
  EXPECT_EQ(0, view_->RedoCount());
  Command(ID_IMAGE_NEGATIVE);
  Command(ID_EDIT_UNDO);
  Command(ID_IMAGE_NEGATIVE);
  EXPECT_EQ(0, view_->RedoCount());
  ASSERT_TRUE(ui::Wheel(view_->m_hWnd, 1));
  ui::Pump();
  ASSERT_EQ(0, view_->FrameIndex());
  EXPECT_EQ(1, view_->RedoCount());
  // Away from the user on frame 0 changes nothing.
  ASSERT_TRUE(ui::Wheel(view_->m_hWnd, 1));
  ui::Pump();
  EXPECT_EQ(0, view_->FrameIndex());

  // Frame 2 as dcm2pnm shows it; past the last frame nothing changes.
  ui::Wheel(view_->m_hWnd, -1);
  ui::Wheel(view_->m_hWnd, -1);
  ui::Pump();
  ASSERT_EQ(2, view_->FrameIndex());
  // dcm2pnm counts frames from 1, so its frame 3 is the view's index 2.
  velktest::run_capture("dcm2pnm --frame 3 '" + dcm + "' '" + Path("f2.ppm") + "' 2>&1");
  const std::string held = HeldFrame("held2.ppm");
  EXPECT_EQ(0, velktest::PixelDifferences(held, Path("f2.ppm")));
  // One more step at the last frame must leave both the index and the pixels alone; a wrap to
  // frame 0 would fail both checks.
  ui::Wheel(view_->m_hWnd, -1);
  ui::Pump();
  EXPECT_EQ(2, view_->FrameIndex());
  EXPECT_EQ(0, velktest::PixelDifferences(HeldFrame("held2b.ppm"), Path("f2.ppm")));
}

// The frame count comes from the file: a file claiming none is refused
// with the load message or counts as one frame, and the counters stay
// inside their arrays.
TEST_F(DemoTest, AFrameCountBelowOneIsRefusedOrCountsAsOne) {
  for (const char* frames : {"0", "-2"}) {
    // A new script in each pass, so that a box from the first file is not taken for an answer
    // about the second.
    ui::MessageBoxScript boxes;
    Open(MakeDicom(std::string("claims") + frames + ".dcm", frames));
    if (!boxes.Boxes().empty()) {
      EXPECT_EQ(u"Load Image Failed!", boxes.Boxes()[0].text) << frames;
      continue;
    }
    ASSERT_TRUE(view_->IsDicom()) << frames;
    EXPECT_EQ(1, view_->FrameCount()) << frames;
    // With one frame accepted, an operation, a wheel step and an Undo all use the counters. The
    // index has to stay at 0, since the wheel has nowhere to go.
    Command(ID_IMAGE_NEGATIVE);
    EXPECT_EQ(1, view_->UndoCount()) << frames;
    ui::Wheel(view_->m_hWnd, -1);
    ui::Pump();
    EXPECT_EQ(0, view_->FrameIndex()) << frames;
    Command(ID_EDIT_UNDO);
    EXPECT_EQ(1, view_->RedoCount()) << frames;
  }
}

TEST_F(DemoTest, CapitalDcmIsNoDicomAndDamagedFilesAreRefused) {
  const std::string dcm = MakeDicom("three.dcm");
  // The bytes are those of a valid three-frame file and just the name differs, so the test shows
  // that the extension is compared with its case and that the file then counts as a single
  // picture.
  velktest::write_file(Path("CAPS.DCM"), velktest::read_file(dcm));
  Open(Path("CAPS.DCM"));
  EXPECT_FALSE(view_->IsDicom());
  EXPECT_EQ(1, view_->FrameCount());
  ui::Wheel(view_->m_hWnd, -1);
  ui::Pump();
  EXPECT_EQ(0, view_->FrameIndex());

  ui::MessageBoxScript boxes;
  std::string bytes = velktest::read_file(Path("in.png"));
  // Both files keep their beginning and lose the rest, so the damage is met while loading and not
  // through a missing file.
  velktest::write_file(Path("broken.png"), bytes.substr(0, bytes.size() / 3));
  velktest::write_file(Path("broken.dcm"), velktest::read_file(dcm).substr(0, 400));
  Open(Path("broken.png"));
  Open(Path("broken.dcm"));
  // One message per file: the second load is tried and reported even though the first one failed.
  ASSERT_EQ(2u, boxes.Boxes().size());
  for (const auto& b : boxes.Boxes()) EXPECT_EQ(u"Load Image Failed!", b.text);
  // The demo goes on with what it had.
  Open(Path("in.png"));
  EXPECT_EQ(61, view_->Frame().dwWidth);
}

TEST_F(DemoTest, AFailedSaveSaysSo) {
  {  // Ctrl+O opens.
    ui::FileDialogScript files;
    files.Answer(Wide(Path("in.png")));
    ASSERT_TRUE(ui::Key('O', false, true));
    ui::Pump();
    ASSERT_EQ(1u, files.Dialogs().size());
    EXPECT_FALSE(files.Dialogs()[0].save);
  }
  ASSERT_EQ(61, view_->Frame().dwWidth);
  // 'O' alone is no command.
  {
    ui::FileDialogScript files;
    ui::Key('O');
    ui::Pump();
    EXPECT_TRUE(files.Dialogs().empty());
  }
  ui::MessageBoxScript boxes;
  // The folders do not exist, so the file cannot be created and the failure has to reach the user
  // as a message.
  Save(Path("no/such/folder/out.png"));
  ASSERT_EQ(1u, boxes.Boxes().size());
  EXPECT_EQ(u"Save Image Failed!", boxes.Boxes()[0].text);
  Save(Path("out.png"));
  // Still one box, the one from the failed save: a save that works says nothing.
  EXPECT_EQ(1u, boxes.Boxes().size());
  EXPECT_EQ(0, velktest::PixelDifferences(Path("out.png"), Path("in.png")));
  // Any other extension saves DICOM.
  Save(Path("out.jpeg"));
  EXPECT_NE(std::string::npos, velktest::run_capture("dcmdump '" + Path("out.jpeg") + "' 2>&1").find("PixelData"));
}

// The list row whose column 2 reads `label`, and the middle of its Value cell.
POINT ValueCell(HWND list, const std::u16string& label, int* row) {
  // Goes through the rows from the top and stops at the first whose whole label matches. When none
  // does, row is -1 and the point is (0, 0), so a caller has to look at row before trusting the
  // point.
  int n = (int)::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  for (int i = 0; i < n; ++i) {
    WCHAR buf[128] = {};
    LVITEMW it{};
    it.iSubItem = 2;
    it.pszText = buf;
    it.cchTextMax = 128;
    ::SendMessageW(list, LVM_GETITEMTEXTW, (WPARAM)i, (LPARAM)&it);
    if (label == buf) {
      *row = i;
      RECT r{};
      // LVM_GETITEMRECT reads from r.left which rectangle is wanted and then overwrites it, so it
      // has to be set before the message is sent.
      r.left = LVIR_BOUNDS;
      ::SendMessageW(list, LVM_GETITEMRECT, (WPARAM)i, (LPARAM)&r);
      int x = r.left;
      // The widths of columns 0 to 2 lead to the left edge of column 3, the Value column. Starting
      // from the row's own left edge keeps this right when the list is scrolled sideways.
      for (int c = 0; c < 3; ++c) x += (int)::SendMessageW(list, LVM_GETCOLUMNWIDTH, (WPARAM)c, 0);
      return POINT{x + 10, (r.top + r.bottom) / 2};
    }
  }
  *row = -1;
  return POINT{0, 0};
}

TEST_F(DemoTest, HeaderSheetEditsNineElementsThatSaveWrites) {
  const std::string dcm = MakeDicom("three.dcm");
  Open(dcm);
  ASSERT_TRUE(view_->IsDicom());
  std::vector<std::u16string> groups;
  bool rowsEdit = true, idEdit = false;
  std::u16string caption;
  // All of this runs inside the sheet's modal loop; what the checks after it need is carried out
  // in the captured variables.
  int calls = CommandWithDialog(ID_FILE_HEADER, [&](HWND sheet) {
    caption = ui::Text(sheet);
    HWND list = ui::FindControl(sheet, IDC_HEADER_LIST);
    HWND edit = ui::FindControl(sheet, IDC_HEADER_EDIT);
    ASSERT_TRUE(list && edit);
    EXPECT_FALSE(ui::Visible(edit));
    int n = (int)::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    for (int i = 0; i < n; ++i) {
      WCHAR buf[16] = {};
      LVITEMW it{};
      it.pszText = buf;
      it.cchTextMax = 16;
      ::SendMessageW(list, LVM_GETITEMTEXTW, (WPARAM)i, (LPARAM)&it);
      groups.push_back(buf);
    }
    int row = -1;
    // Rows is not among the editable elements, so a double click on its value must leave the edit
    // hidden, while the same click on Patient ID must show it holding the current value.
    ui::DoubleClick(list, ValueCell(list, u"Rows", &row));
    EXPECT_GE(row, 0);
    rowsEdit = ui::Visible(edit);
    ui::DoubleClick(list, ValueCell(list, u"Patient ID", &row));
    idEdit = ui::Visible(edit);
    EXPECT_EQ(u"ID4711", ui::Text(edit));
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    // The whole text was selected just before, so typing replaces ID4711 and does not add to it.
    ui::Type(edit, u"NEW-42");
    // Leaving the edit keeps the text.
    ui::Click(list, POINT{5, 5});
    EXPECT_FALSE(ui::Visible(edit));
    // The sheet is closed without an OK, and NEW-42 still has to be in the table afterwards: the
    // value is taken when the edit loses the focus, not when the sheet is confirmed.
    PostMessageW(sheet, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(1, calls);
  EXPECT_EQ(u"Dcm File Header", caption);
  // A Chinese user interface names the sheet in Chinese.
  velktest::write_file(root_.path() + "/platform.ini", "[Locale]\nUILanguage=2052\n");
  std::u16string chinese;
  // platform.ini was changed while the program was running, so this also shows that the sheet
  // looks up the language when it opens and not once at start. 2052 is the Windows language number
  // for simplified Chinese.
  CommandWithDialog(ID_FILE_HEADER, [&](HWND sheet) { chinese = ui::Text(sheet); });
  EXPECT_EQ(u"DICOM信息头", chinese);
  ASSERT_EQ(20u, groups.size());
  EXPECT_TRUE(std::is_sorted(groups.begin(), groups.end()));
  EXPECT_FALSE(rowsEdit);
  EXPECT_TRUE(idEdit);
  EXPECT_EQ(u"NEW-42", view_->Table()[0x00200010].second.str());
  // Written straight into the table, without the sheet, to show that saving takes its values from
  // there. The key stands for element (0018,0015).
  view_->Table()[0x00150018].second = CString(u"CHEST");
  Save(Path("edited.dcm"));
  const std::string dump = velktest::run_capture("dcmdump '" + Path("edited.dcm") + "' 2>&1");
  EXPECT_NE(std::string::npos, dump.find("[NEW-42]")) << dump;
  EXPECT_NE(std::string::npos, dump.find("(0018,0015) CS [CHEST]")) << dump;
  EXPECT_NE(std::string::npos, dump.find("[20240229]")) << dump;
  // An emptied value is left out of the saved file.
  view_->Table()[0x00150018].second.Empty();
  Save(Path("emptied.dcm"));
  const std::string again = velktest::run_capture("dcmdump '" + Path("emptied.dcm") + "' 2>&1");
  // The tag itself must be missing from the dump; an element present with an empty value would
  // fail here.
  EXPECT_EQ(std::string::npos, again.find("(0018,0015)")) << again;
}

// The sheet draws its caption above the page in the page's font: glyphs in
// the caption's strip, the Chinese caption in the Chinese face unlike the
// English one.
TEST_F(DemoTest, HeaderSheetDrawsItsCaption) {
  Open(MakeDicom("three.dcm"));
  ASSERT_TRUE(view_->IsDicom());
  // Opens the sheet, renders it to a file and lets the hook close it, then cuts out the top left
  // 160 x 20 pixels, where the caption is drawn.
  auto band = [&](const std::string& name) {
    const std::string whole = Path(name + ".png"), crop = Path(name + "_caption.png");
    EXPECT_EQ(1, CommandWithDialog(ID_FILE_HEADER, [&](HWND sheet) {
                EXPECT_TRUE(VelkUiRenderPng(sheet, Wide(whole).c_str()));
              }));
    velktest::run_capture("convert '" + whole + "' -crop 160x20+0+0 +repage -alpha off '" + crop + "' 2>&1");
    return crop;
  };
  // Pixels of the strip that are not its navy.
  auto ink = [&](const std::string& png) {
    // Navy becomes black and everything else white, so the mean times the area is the number of
    // pixels that are not navy: a mean of 0.05 over 160 x 20 gives 160. Smoothed glyph edges count
    // as well.
    const std::string n = velktest::run_capture("convert '" + png +
                                                "' -fill black -opaque '#000080' -fill white +opaque black "
                                                "-format '%[fx:mean*w*h]' info: 2>&1");
    return std::atol(n.c_str());
  };
  velktest::write_file(Path("platform.ini"), "[Locale]\nUILanguage=1033\n");
  const std::string english = band("english");
  velktest::write_file(Path("platform.ini"), "[Locale]\nUILanguage=2052\n");
  const std::string chinese = band("chinese");
  EXPECT_GT(ink(english), 40);
  EXPECT_GT(ink(chinese), 40);
  // The two strips have the same size and background, so a clear difference has to come from the
  // glyphs. It would be close to zero if the language setting had no effect.
  EXPECT_GT(velktest::PixelDifferences(english, chinese), 40);
}

}  // namespace

namespace {

void SetText(HWND dlg, int id, const std::u16string& text) {
  HWND edit = ui::FindControl(dlg, id);
  // The click gives the edit the focus and the selection that follows covers its whole text, so
  // the typed value replaces the old one.
  ui::Click(edit);
  ::SendMessageW(edit, EM_SETSEL, 0, -1);
  ui::Type(edit, text);
}

TEST_F(DemoTest, ClipDialogChecksItsRangeAndTheLibraryTheRest) {
  Open(Path("in.png"));
  ui::MessageBoxScript boxes;
  std::u16string right;
  // Right = width passes the dialog; the library refuses it.
  CommandWithDialog(ID_IMAGE_CLIP, [&](HWND dlg) {
    right = ui::Text(ui::FindControl(dlg, IDC_CLIP_RIGHT));
    // The edges are inclusive, so the last valid right edge of a 61 pixel wide picture is 60, the
    // value the dialog starts with. 61 gets past the dialog's own check, and the refusal must
    // leave no undo step.
    SetText(dlg, IDC_CLIP_RIGHT, u"61");
    ui::Click(ui::FindControl(dlg, IDOK));
  });
  EXPECT_EQ(u"60", right);
  ASSERT_EQ(1u, boxes.Boxes().size());
  EXPECT_EQ(u"Image Clip Error!", boxes.Boxes()[0].text);
  EXPECT_EQ(0, view_->UndoCount());
  // Right = left - 1 keeps the dialog open with the range message.
  bool stayed = false;
  CommandWithDialog(ID_IMAGE_CLIP, [&](HWND dlg) {
    // Left 10 with right 9 is an empty area, which the dialog itself rejects while staying open.
    // The same dialog then takes right 40 and bottom 20, giving 40 - 10 + 1 = 31 by 20 - 0 + 1 =
    // 21 pixels.
    SetText(dlg, IDC_CLIP_LEFT, u"10");
    SetText(dlg, IDC_CLIP_RIGHT, u"9");
    ui::Click(ui::FindControl(dlg, IDOK));
    stayed = ::IsWindow(dlg) && ui::Visible(dlg);
    SetText(dlg, IDC_CLIP_RIGHT, u"40");
    SetText(dlg, IDC_CLIP_BOTTOM, u"20");
    ui::Click(ui::FindControl(dlg, IDOK));
  });
  EXPECT_TRUE(stayed);
  // One script collects the boxes of the whole test, so each step adds to the count and looks at
  // the next index.
  ASSERT_EQ(2u, boxes.Boxes().size());
  EXPECT_EQ(u"The width and height are out of range of clip area!", boxes.Boxes()[1].text);
  EXPECT_EQ(31, view_->Frame().dwWidth);
  EXPECT_EQ(21, view_->Frame().dwHeight);
  EXPECT_EQ(1, view_->UndoCount());
  // A word in a number edit gets the framework's message.
  CommandWithDialog(ID_IMAGE_SCALE, [&](HWND dlg) {
    SetText(dlg, IDC_SCALE_WIDTH, u"wide");
    ui::Click(ui::FindControl(dlg, IDOK));
    // The refused word leaves the dialog open, so it has to be cancelled; the width checked below
    // shows that nothing was scaled.
    ui::Click(ui::FindControl(dlg, IDCANCEL));
  });
  ASSERT_EQ(3u, boxes.Boxes().size());
  EXPECT_EQ(u"Please enter an integer.", boxes.Boxes()[2].text);
  EXPECT_EQ(31, view_->Frame().dwWidth);
}

// Clicks a scroll bar between its thumb and its right arrow: a page step.
void PageRight(HWND bar) {
  RECT r = ui::Rect(bar);
  int w = r.right - r.left, h = r.bottom - r.top;
  // The arrow at the end is taken to be as wide as the bar is high, and the click lands two pixels
  // to its left: on a 200 x 20 bar the arrow starts at 180 and the click is at 178.
  ui::Click(bar, POINT{w - h - 2, h / 2});
}

TEST_F(DemoTest, OverlayTextPagesStopAtTheEndAndBigIsEighteenPoints) {
  Open(Path("in.png"));
  std::u16string at91, at90, red;
  CommandWithDialog(ID_OVERLAY_TEXT, [&](HWND dlg) {
    HWND t = ui::FindControl(dlg, IDC_SCROLL_T);
    red = ui::Text(ui::FindControl(dlg, IDC_VALUE_R));
    ::SendMessageW(t, SBM_SETPOS, 91, TRUE);
    // A page is ten units and a step that would pass 100 is not taken at all: from 91 the value
    // stays at 91 and is not cut to 100, while from 90 it lands exactly on 100.
    PageRight(t);
    at91 = ui::Text(ui::FindControl(dlg, IDC_VALUE_T));
    ::SendMessageW(t, SBM_SETPOS, 90, TRUE);
    PageRight(t);
    at90 = ui::Text(ui::FindControl(dlg, IDC_VALUE_T));
    ::SendMessageW(t, SBM_SETPOS, 0, TRUE);
    ui::Type(ui::FindControl(dlg, IDC_OVERLAY_TEXT), u"Hi");
    SetText(dlg, IDC_POS_X, u"3");
    SetText(dlg, IDC_POS_Y, u"4");
    ui::Click(ui::FindControl(dlg, IDC_FONT_BIG));
    ui::Click(ui::FindControl(dlg, IDOK));
  });
  EXPECT_EQ(u"255", red);
  EXPECT_EQ(u"91", at91);
  EXPECT_EQ(u"100", at90);
  EXPECT_EQ(1, view_->UndoCount());
  // The same text drawn by the library at 18 points.
  struct Got {
    std::vector<BYTE> pixels;
  } got;
  VLQ_MI_HANDLE h = nullptr;
  ASSERT_EQ(0, VelkMICreateImageProcessor(&h));
  ASSERT_EQ(0, VelkMILoadImageFromFile(h, Wide(Path("in.png")).c_str()));
  VLQ_MI_CALLBACK_SINK cb{1,
                          [](const VLQ_MI_FRAME_INFO* f, void* c) -> int {
                            // The callback copies the pixels out, so the comparison does not
                            // depend on the library's buffer after the call. Each call replaces
                            // the earlier copy, so got holds the latest frame.
                            static_cast<Got*>(c)->pixels.assign(f->lpBuffer,
                                                                f->lpBuffer + (size_t)f->dwStride * f->dwHeight);
                            return 1;
                          },
                          &got};
  VLQ_MI_SINK_OBJECT sink{1, VLQ_MI_SINK_CALLBACK_TYPE, &cb};
  ASSERT_EQ(0, VelkMISetSinkObject(h, &sink));
  // The same text, position and white colour as the dialog used, at 18 points. Equal buffers then
  // show that Big means 18 and that the dialog passed its other values on unchanged.
  VLQ_MI_OVERLAY_CONTENT c{1, VLQ_MI_OVERLAY_TEXT, u"Hi", 18, RGB(255, 255, 255), 0, 3, 4};
  ASSERT_EQ(0, VelkMIOverlayMediaContent(h, &c));
  EXPECT_TRUE(got.pixels == view_->Frame().pixels);
  c.dwFontSize = 10;
  // The 18 point text is undone first, so the 10 point text is drawn on the bare picture. The
  // result has to differ, which shows that the equality above really depends on the font size.
  ASSERT_EQ(0, VelkMIUndo(h));
  ASSERT_EQ(0, VelkMIOverlayMediaContent(h, &c));
  EXPECT_FALSE(got.pixels == view_->Frame().pixels);
  VelkMIDeleteImageProcessor(h);
}

TEST_F(DemoTest, AboutBoxReadsVersionIni) {
  // This file lies beside the test program and not in the test's own folder, so it outlives a
  // test. It is removed before the first reading and again after the second.
  const std::string ini = velktest::bin_dir() + "/version.ini";
  std::remove(ini.c_str());
  // Opens the box anew at each call, so two calls with a file written in between show that the
  // values are read at every opening.
  auto values = [&] {
    std::vector<std::u16string> out;
    CommandWithDialog(ID_APP_ABOUT, [&](HWND dlg) {
      for (int id : {IDC_PRODUCT_VERSION, IDC_DEMOAP_VERSION, IDC_APIDLL_VERSION})
        out.push_back(ui::Text(ui::FindControl(dlg, id)));
      ui::Click(ui::FindControl(dlg, IDOK));
    });
    return out;
  };
  EXPECT_EQ((std::vector<std::u16string>{u"", u"", u""}), values());
  velktest::write_file(ini,
                       "[Product]\r\nVersion=1.2.3.4-a-long-product-version\r\n[DemoAP]\r\nMISDK Version=2.0.1\r\n"
                       "[API Dll]\r\nMISDK Version=3.0.0.123456\r\n");
  const auto with = values();
  std::remove(ini.c_str());
  // Long values are cut, not refused: the product version to 19 characters and the library version
  // to 9, so 3.0.0.123456 shows as 3.0.0.123. The short middle value comes through whole.
  EXPECT_EQ((std::vector<std::u16string>{u"1.2.3.4-a-long-prod", u"2.0.1", u"3.0.0.123"}), with);
}

}  // namespace

namespace {

TEST_F(DemoTest, ParameterDialogsPassTheirValuesOrSayWhy) {
  Open(Path("in.png"));
  ui::MessageBoxScript boxes;
  struct Case {
    UINT command;
    int edit;
    const char16_t* value;
    const char16_t* message;  // null: the operation is done
  };
  const Case cases[] = {
      {ID_IMAGE_GAMMA, IDC_GAMMA, u"300", u"Invalid Parameters!"},
      {ID_IMAGE_GAMMA, IDC_GAMMA, u"1.5", nullptr},
      {ID_IMAGE_GAUSSIAN, IDC_WINDOW_SIZE, u"9", u"Invalid Parameters!"},
      {ID_IMAGE_SALT_PEPPER, IDC_WINDOW_SIZE, u"3", nullptr},
      {ID_IMAGE_SCALE, IDC_SCALE_WIDTH, u"30", nullptr},
  };
  // Running total of the operations that went through. Over the five cases it reads 0, 1, 1, 2, 3,
  // since a refused value must add no undo step.
  LONG undo = 0;
  for (const Case& c : cases) {
    // The boxes gather over all cases, so each case is judged by whether the count grew by one or
    // stayed as it was.
    const size_t before = boxes.Boxes().size();
    std::u16string initial;
    CommandWithDialog(c.command, [&](HWND dlg) {
      // Read before the new value is typed, so it is the dialog's own starting value. Gamma is
      // opened twice and has to start at 1 both times, even after 300 was entered and refused.
      initial = ui::Text(ui::FindControl(dlg, c.edit));
      SetText(dlg, c.edit, c.value);
      ui::Click(ui::FindControl(dlg, IDOK));
    });
    if (c.message) {
      ASSERT_EQ(before + 1, boxes.Boxes().size()) << Narrow(c.value);
      EXPECT_EQ(c.message, boxes.Boxes().back().text);
    } else {
      EXPECT_EQ(before, boxes.Boxes().size()) << Narrow(c.value);
      ++undo;
    }
    EXPECT_EQ(undo, view_->UndoCount()) << Narrow(c.value);
    if (c.command == ID_IMAGE_GAMMA) {
      EXPECT_EQ(u"1", initial);
    }
    if (c.command == ID_IMAGE_GAUSSIAN) {
      EXPECT_EQ(u"3", initial);
    }
  }
  EXPECT_EQ(30, view_->Frame().dwWidth);
  // A slider dialog hands its position to the library.
  CommandWithDialog(ID_IMAGE_BRIGHTNESS, [&](HWND dlg) {
    HWND slider = ui::FindControl(dlg, IDC_SLIDER_BRIGHTNESS);
    EXPECT_EQ(std::make_pair(-100, 100), ui::Range(slider));
    EXPECT_EQ(0, ui::Position(slider));
    // Moves the slider off its starting 0 before OK; the extra undo step counted below shows that
    // the operation was carried out.
    ui::DragTrackbar(slider, 40);
    ui::Click(ui::FindControl(dlg, IDOK));
  });
  EXPECT_EQ(undo + 1, view_->UndoCount());
}

TEST_F(DemoTest, OverlayImageBrowsesForItsFile) {
  Open(Path("in.png"));
  velktest::run_capture("convert -size 8x6 xc:red '" + Path("red.png") + "' 2>&1");
  std::u16string path;
  CommandWithDialog(ID_OVERLAY_IMAGE, [&](HWND dlg) {
    // Browse opens its file dialog while the overlay dialog is still running, so the script has to
    // be set up inside this callback, before the click.
    ui::FileDialogScript files;
    files.Answer(Wide(Path("red.png")));
    ui::Click(ui::FindControl(dlg, IDC_BROWSE));
    path = ui::Text(ui::FindControl(dlg, IDC_IMAGE_PATH));
    SetText(dlg, IDC_POS_X, u"2");
    SetText(dlg, IDC_POS_Y, u"3");
    ui::Click(ui::FindControl(dlg, IDOK));
  });
  EXPECT_EQ(Wide(Path("red.png")), path);
  EXPECT_EQ(1, view_->UndoCount());
  // The red patch at (2, 3) of the held frame.
  const FrameRecord& f = view_->Frame();
  // The patch is 8 x 6, so from (2, 3) it covers columns 2 to 9 and rows 3 to 8, and the byte
  // offset leads to pixel (4, 4) inside it. The source picture has red 16 and green 20 there, so
  // pure red can only come from the overlay.
  const BYTE* p = &f.pixels[(size_t)(4 * f.dwStride + 4 * 4)];
  EXPECT_EQ(0, p[0]);
  EXPECT_EQ(0, p[1]);
  EXPECT_EQ(255, p[2]);
}

}  // namespace
