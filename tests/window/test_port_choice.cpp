// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the adapter: the machine's ports in the window's menu, the mapping
// it writes, the line that says what is wrong with the port and the stale
// meters. The ports are fake lists and the port is the simulated box:
// nothing here opens a device.
#include "controls/LevelBar.h"
#include "controls/amm.h"
#include "link/Tervuhard.h"
#include "link/ports/AdapterKind.h"
#include "link/simulated/SimulatedBox.h"
#include "settings/AppSettings.h"
#include "settings/FileName.h"
#include "window/PortStatus.h"
#include "window/PortSession.h"
#include "window/Tervu.h"

#include "support/FakeSysfs.h"
#include "support/WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using tervu::window::PortState;
using tervu::window::PortStatus;
using tervu::link::AdapterKind;
using tervu::link::PortInfo;

const PortInfo BuiltIn{"/dev/ttyS0", "", "", "", std::nullopt, std::nullopt, AdapterKind::Native, false};
const PortInfo Console{"/dev/ttyS4", "", "", "", std::nullopt, std::nullopt, AdapterKind::Native, true};
const PortInfo Ftdi{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI", 0x0403, 0x6001, AdapterKind::Ftdi, false};
const PortInfo Ch340{"/dev/ttyUSB1", "USB Serial", "QinHeng Electronics", "", 0x1A86, 0x7523, AdapterKind::Ch341,
                     false};
const PortInfo Cdc{"/dev/ttyACM0", "", "", "", 0x2E8A, 0x000A, AdapterKind::CdcAcm, false};

// ---- The texts, on their own --------------------------------------------------

TEST(PortTexts, StatusLine)
{
    struct Case {
        PortStatus status;
        std::optional<std::string> lone;
        const char* line;
    };
    const std::vector<Case> cases{
        {{PortState::Unknown, {}, {}, {}}, {}, ""},
        {{PortState::Answering, "COM2", "/dev/ttyUSB0", {}}, {}, ""},
        {{PortState::Lost, "COM2", "/dev/ttyUSB0", {}}, {}, "Keine Verbindung: COM2 = /dev/ttyUSB0 antwortet nicht"},
        {{PortState::NotOpened, "COM3", "/dev/ttyUSB1", "/dev/ttyUSB1: access not permitted (Permission denied)"},
         {},
         "Keine Verbindung: COM3 = /dev/ttyUSB1: access not permitted (Permission denied)"},
        {{PortState::NotOpened, "COM1", "/dev/ttyS0", {}},
         {},
         "Keine Verbindung: COM1 = /dev/ttyS0 lässt sich nicht öffnen"},
        {{PortState::NoneChosen, {}, {}, {}}, {}, "Keine Verbindung: kein Anschluss gewählt"},
        // A German system message, as the Windows port gives it in UTF-8.
        {{PortState::NotOpened, "COM2", "COM5", "COM5: cannot be opened (Das Gerät ist nicht bereit, system error 21)"},
         {},
         "Keine Verbindung: COM2 = COM5: cannot be opened (Das Gerät ist nicht bereit, system error 21)"},
        // What to do comes before what went wrong.
        {{PortState::NotOpened, "COM2", "/dev/ttyS1", "/dev/ttyS1: cannot be opened"},
         "/dev/ttyUSB0",
         "USB-Adapter gefunden: /dev/ttyUSB0 – Rechtsklick auf Anschluss, um ihn zuzuordnen"},
        {{PortState::Answering, {}, {}, {}}, "/dev/ttyUSB0",
         "USB-Adapter gefunden: /dev/ttyUSB0 – Rechtsklick auf Anschluss, um ihn zuzuordnen"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tervu::window::StatusLine(c.status, c.lone), QString::fromUtf8(c.line));
        EXPECT_EQ(tervu::window::ReadingsStale(c.status.State),
                  c.status.State != PortState::Unknown && c.status.State != PortState::Answering);
    }
}

// A settings file named on the command line keeps its bytes; what the
// status line and stderr show of it cannot move the cursor.
TEST(PortTexts, ASettingsFileNotSavedIsNamedPrintably)
{
    EXPECT_EQ(tervu::window::NotSavedText(tervu::settings::FileNameFrom("/tmp/a\x1b[2J\xff/TERVU812.INI")),
              QStringLiteral("Einstellungen nicht gespeichert: /tmp/a\\x1b[2J\\xff/TERVU812.INI"));
}

TEST(PortTexts, TheLoneAdapterIsTheOnlyUsbOneAndNotMappedYet)
{
    const std::vector<std::string> defaults{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2"};
    struct Case {
        const char* what;
        std::vector<PortInfo> ports;
        bool byHand;
        std::vector<std::string> offered;
        std::optional<std::string> lone;
    };
    const std::vector<Case> cases{
        {"one FTDI beside built-in ports", {BuiltIn, Console, Ftdi}, false, defaults, "/dev/ttyUSB0"},
        {"one CH340", {BuiltIn, Ch340}, false, defaults, "/dev/ttyUSB1"},
        {"an FTDI and a CDC adapter, which cannot read the box", {Ftdi, Cdc}, false, defaults, "/dev/ttyUSB0"},
        {"only a CDC adapter", {Cdc}, false, defaults, std::nullopt},
        {"none", {BuiltIn}, false, defaults, std::nullopt},
        {"two: which is the box's is the user's to say", {Ftdi, Ch340}, false, defaults, std::nullopt},
        {"something mapped by hand already", {Ftdi}, true, defaults, std::nullopt},
        {"a Com name stands for it already (Windows: COM2 is COM2)",
         {Ftdi}, false, {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyS2"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tervu::window::LoneAdapter(c.ports, c.byHand, c.offered), c.lone) << c.what;
}

TEST(PortTexts, MenuEntries)
{
    EXPECT_EQ(tervu::window::MenuLabel(Ftdi), "/dev/ttyUSB0 – FT232R USB UART (ftdi)");
    EXPECT_EQ(tervu::window::MenuLabel(BuiltIn), "/dev/ttyS0 (native)");
    EXPECT_EQ(tervu::window::MenuLabel(Console), "/dev/ttyS4 (native, Systemkonsole)");
    EXPECT_EQ(tervu::window::MenuLabel(Cdc), "/dev/ttyACM0 (cdc-acm, nicht nutzbar: der Treiber meldet CTS nicht)");
    // Each refused kind for its own reason.
    const PortInfo oti{"/dev/ttyUSB3", "", "", "", 0x0EA0, 0x6858, AdapterKind::Oti6858, false};
    EXPECT_EQ(tervu::window::MenuLabel(oti),
              QString::fromUtf8("/dev/ttyUSB3 (oti6858, nicht nutzbar: der Treiber schaltet die Leitungen verzögert)"));
}

// ---- The window ------------------------------------------------------------------

// The simulated box behind every name, remembering the device each open
// would have reached through the window's port map.
class TestBox : public tervu::link::SimulatedBox {
public:
    using SimulatedBox::SimulatedBox;
    tervu::link::Handle CreateFile(const std::string& name) override
    {
        const auto it = devices.find(name);
        opened.push_back(it != devices.end() ? it->second : name);
        if (failing.count(name) != 0)
            return -1;
        return SimulatedBox::CreateFile(name);
    }
    // As the real ports do: the choices go into the table the window reads.
    void Map(const std::string& name, const std::string& device) override
    {
        devices[name] = device;
        table->Map(name, device);
    }
    void ChooseAdapter(const std::string& name, const std::string& choice) override
    {
        (*adapters)[name] = choice;
        table->Choose(name, std::string_view(choice));
    }
    std::string WhyNot(const std::string& name) const override
    {
        const auto it = devices.find(name);
        return (it != devices.end() ? it->second : std::string()) + ": no such device";
    }
    std::map<std::string, std::string> devices;
    std::vector<std::string> opened;
    std::set<std::string> failing;
    std::shared_ptr<tervu::link::PortTable> table;
    std::map<std::string, std::string>* adapters = nullptr;
};

class PortChoice : public WindowFixture<TestBox> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        tervu::link::SignalSet signalSet{};
        signalSet[0].Level = 2048;
        Install(std::make_unique<TestBox>(signalSet));
    }
    // The window as the program makes it, on a machine with these ports.
    TForm1& Start(const std::map<std::string, std::string>& byHand = {})
    {
        form = std::make_unique<TForm1>(tervu::settings::AppSettings(path));
        tervu::window::PortDirectory& d = form->Ports().Directory;
        d.List = [this] { return machine; };
        for (int n = 1; n <= 9; ++n)
            d.Table->Map("COM" + std::to_string(n), "/dev/ttyS" + std::to_string(n - 1));
        box->table = d.Table;
        box->adapters = &adapters;
        for (const auto& [name, device] : byHand)
            box->Map(name, device);
        d.Control = box.get();
        // As the platform describes a port, from what the machine has behind
        // the device the name stands for now.
        form->Ports().DescribePort = [this](const std::string& name) {
            const std::string device = box->devices.count(name) != 0 ? box->devices[name] : name;
            tervu::link::AdapterInfo info;
            for (const PortInfo& p : machine)
                if (p.Device == device)
                    info = {p.Kind, "driver", p.VendorId.value_or(0), p.ProductId.value_or(0), p.Description, "", {}};
            return tervu::link::DescribePort(
                name, device, tervu::link::ResolveAdapter({}, info, tervu::link::PortSystem::Linux));
        };
        form->show();
        return *form;
    }
    bool AllStale(bool stale) const
    {
        for (std::size_t i = 0; i < 8; ++i)
            if (form->Anal[i]->Stale() != stale
                || static_cast<tervu::controls::TLevelBar*>(form->ProgressBar[i])->Stale() != stale)
                return false;
        return true;
    }
    // The entries of a Com button's menu: their texts, and the action of one.
    struct Entries {
        std::vector<QString> Texts;
        std::vector<QAction*> Actions;
        QAction* Named(const QString& text) const
        {
            for (std::size_t i = 0; i < Texts.size(); ++i)
                if (Texts[i] == text)
                    return Actions[i];
            return nullptr;
        }
    };
    static Entries Read(const QMenu& menu)
    {
        Entries e;
        for (QAction* a : menu.actions()) {
            e.Texts.push_back(a->text());
            e.Actions.push_back(a);
        }
        return e;
    }

    std::vector<PortInfo> machine{BuiltIn, Console, Ftdi, Ch340};
    std::map<std::string, std::string> adapters;
};

TEST_F(PortChoice, TheMenuListsTheMachinesPortsAndTheCurrentOneIsChecked)
{
    machine.push_back(Cdc);
    TForm1& f = Start({{"COM2", "/dev/ttyUSB1"}});
    QMenu menu;
    f.Ports().FillMenu(menu, 1);
    const Entries e = Read(menu);
    EXPECT_EQ(e.Texts, (std::vector<QString>{
                           QString::fromUtf8("Anschluss für Com 2"),
                           "/dev/ttyS0 (native)",
                           "/dev/ttyS4 (native, Systemkonsole)",
                           QString::fromUtf8("/dev/ttyUSB0 – FT232R USB UART (ftdi)"),
                           QString::fromUtf8("/dev/ttyUSB0 – FT232R USB UART (ftdi) – schneller Modus (ftdi-sync)"),
                           QString::fromUtf8("/dev/ttyUSB1 – USB Serial (ch341)"),
                           QString::fromUtf8("/dev/ttyACM0 (cdc-acm, nicht nutzbar: der Treiber meldet CTS nicht)"),
                       }));
    for (std::size_t i = 1; i < e.Actions.size(); ++i) {
        EXPECT_EQ(e.Actions[i]->isChecked(), i == 5) << e.Texts[i].toStdString();
        EXPECT_EQ(e.Actions[i]->isEnabled(), i != 2 && i != 6) << "neither the console nor a refused kind";
    }
    EXPECT_EQ(f.COM[1]->toolTip(), "Tervu an COM 2 angeschlossen\nCOM2: /dev/ttyUSB1, CH340, status read after 7 ms");

    // Refreshed when opened: the adapter pulled out, the mapping stays.
    machine = {BuiltIn};
    QMenu again;
    f.Ports().FillMenu(again, 1);
    const Entries gone = Read(again);
    ASSERT_EQ(gone.Texts.size(), 3u);
    EXPECT_EQ(gone.Texts[2], "/dev/ttyUSB1 (nicht angeschlossen)");
    EXPECT_TRUE(gone.Actions[2]->isChecked());
    EXPECT_FALSE(gone.Actions[2]->isEnabled());
    EXPECT_EQ(f.COM[1]->toolTip(), "Tervu an COM 2 angeschlossen") << "the hint, refreshed: nothing known";

    machine.clear();
    QMenu none;
    f.Ports().FillMenu(none, 0);
    EXPECT_EQ(Read(none).Texts[1], QString::fromUtf8("Keine seriellen Anschlüsse gefunden"));
}

TEST_F(PortChoice, ChoosingAPortWritesPortsKeepingEveryOtherByteOpensItAndShowsTheMapping)
{
    // Hand-written, CR LF, with comments and a section the program does not know.
    const QByteArray before("; Messplatz 3\r\n[Tervu812]\r\nCOM=2 ; mein Anschluss\r\nTimer1=100\r\n"
                            "\r\n[Ort]\r\nRaum=B\xfcro 2\r\n");
    WriteIni(before);
    TForm1& f = Start();
    ASSERT_EQ(Checked(), (std::vector<bool>{false, true, false}));
    // The port that opened had its number written over the whole value.
    const QByteArray started = QByteArray(before).replace("COM=2 ; mein Anschluss", "COM=2");
    EXPECT_EQ(f.COM[1]->toolTip(), "Tervu an COM 2 angeschlossen");
    box->opened.clear();

    QMenu menu;
    f.Ports().FillMenu(menu, 1);
    Read(menu).Named(QString::fromUtf8("/dev/ttyUSB0 – FT232R USB UART (ftdi)"))->trigger();

    EXPECT_EQ(ReadIni(), started + "[Ports]\r\nCOM2=/dev/ttyUSB0\r\n");
    EXPECT_EQ(box->opened, (std::vector<std::string>{"/dev/ttyUSB0"})) << "the checked button opens again, mapped";
    EXPECT_EQ(Checked(), (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(f.PortWorks());
    EXPECT_EQ(f.COM[1]->toolTip(), "Tervu an COM 2 angeschlossen\nCOM2: /dev/ttyUSB0, FT232\nfast mode: the port "
                                   "menu's \"schneller Modus\" entry (Shift+F10), or --adapter COM2=ftdi-sync")
        << "the slow path names the fast mode, without choosing it";
    EXPECT_TRUE(adapters.empty()) << "no adapter choice for the plain entry";

    // An unchecked button: mapped, opened as a click would, "COM" written.
    box->opened.clear();
    QMenu other;
    f.Ports().FillMenu(other, 2);
    Read(other).Named(QString::fromUtf8("/dev/ttyUSB1 – USB Serial (ch341)"))->trigger();
    EXPECT_EQ(Checked(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(box->opened, (std::vector<std::string>{"/dev/ttyUSB1"})) << "once, as a click opens it";
    EXPECT_EQ(ReadIni(),
              QByteArray(started).replace("COM=2", "COM=3") + "[Ports]\r\nCOM2=/dev/ttyUSB0\r\nCOM3=/dev/ttyUSB1\r\n");
}

TEST_F(PortChoice, TheFtdiFastModeIsWrittenToAdaptersAndUndoneByAPlainChoice)
{
    TForm1& f = Start();
    QMenu menu;
    f.Ports().FillMenu(menu, 0);
    const QString fast = QString::fromUtf8("/dev/ttyUSB0 – FT232R USB UART (ftdi) – schneller Modus (ftdi-sync)");
    Read(menu).Named(fast)->trigger();
    EXPECT_EQ(ReadIni(), "[Tervu812]\nCOM=1\n[Ports]\nCOM1=/dev/ttyUSB0\n[Adapters]\nCOM1=ftdi-sync\n");
    EXPECT_EQ(adapters["COM1"], "ftdi-sync");
    QMenu again;
    f.Ports().FillMenu(again, 0);
    const Entries e = Read(again);
    EXPECT_FALSE(e.Named(QString::fromUtf8("/dev/ttyUSB0 – FT232R USB UART (ftdi)"))->isChecked());
    EXPECT_TRUE(e.Named(fast)->isChecked());
    EXPECT_EQ(f.COM[0]->toolTip().toStdString().find("fast mode"), std::string::npos)
        << "chosen, the fast mode is not offered again";

    e.Named(QString::fromUtf8("/dev/ttyUSB1 – USB Serial (ch341)"))->trigger();
    EXPECT_EQ(ReadIni(), "[Tervu812]\nCOM=1\n[Ports]\nCOM1=/dev/ttyUSB1\n[Adapters]\nCOM1=auto\n");
    EXPECT_EQ(adapters["COM1"], "auto");
}

// A kind named by hand belongs to the device it was named for: choosing
// another one from the menu puts the port back on auto, choosing the same
// one again keeps it. A kind that is none is said in the port's hint.
TEST_F(PortChoice, AKindNamedByHandGoesWithItsDeviceAndANonsenseOneIsSaid)
{
    WriteIni("[Tervu812]\nCOM=1\n[Ports]\nCOM1=/dev/ttyUSB1\n[Adapters]\nCOM1=ch340\nCOM3=ch314\n");
    TForm1& f = Start({{"COM1", "/dev/ttyUSB1"}});
    EXPECT_EQ(f.COM[2]->toolTip().toStdString(),
              "Tervu an COM 3 angeschlossen\n[Adapters] COM3=ch314 is no adapter kind: read as auto");
    // --adapter COM3=... goes over it: then it is not read as auto.
    const tervu::link::AdapterChoice byHand = f.Ports().Directory.Table->AdapterFor("COM3");
    f.Ports().Directory.Table->Choose("COM3", *tervu::link::ParseAdapterChoice("pl2303"));
    f.Ports().UpdateHints();
    EXPECT_EQ(f.COM[2]->toolTip().toStdString().find("read as auto"), std::string::npos)
        << f.COM[2]->toolTip().toStdString();
    // So does --adapter COM3=auto, which leaves the table on auto.
    f.Ports().Directory.Table->Choose("COM3", byHand);
    f.Ports().Directory.AdaptersOnCommandLine = {"COM3"};
    f.Ports().UpdateHints();
    EXPECT_EQ(f.COM[2]->toolTip().toStdString().find("read as auto"), std::string::npos)
        << f.COM[2]->toolTip().toStdString();
    f.Ports().Directory.AdaptersOnCommandLine.clear();
    f.Ports().UpdateHints();
    const QString ch340 = QString::fromUtf8("/dev/ttyUSB1 – USB Serial (ch341)");
    QMenu same;
    f.Ports().FillMenu(same, 0);
    Read(same).Named(ch340)->trigger();
    EXPECT_TRUE(adapters.empty()) << "the device it was named for";
    QMenu other;
    f.Ports().FillMenu(other, 0);
    Read(other).Named(QString::fromUtf8("/dev/ttyUSB0 – FT232R USB UART (ftdi)"))->trigger();
    EXPECT_EQ(ReadIni(), "[Tervu812]\nCOM=1\n[Ports]\nCOM1=/dev/ttyUSB0\n[Adapters]\nCOM1=auto\nCOM3=ch314\n");
    EXPECT_EQ(adapters["COM1"], "auto");
}

TEST_F(PortChoice, TheMenuKeyShiftF10AndARightClickOpenTheMenu)
{
    TForm1& f = Start();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    // Reads the menu that opened and closes it again.
    const auto opened = [](auto open) {
        QString title;
        int shown = 0;
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                ++shown;
                title = menu->actions().value(0)->text();
                menu->close();
            }
        });
        open();
        QApplication::processEvents();
        return shown == 1 ? title : QStringLiteral("<no menu>");
    };
    f.COM[2]->setFocus();
    EXPECT_EQ(opened([&] { QTest::keyClick(f.COM[2], Qt::Key_Menu); }), QString::fromUtf8("Anschluss für Com 3"));
    f.COM[0]->setFocus();
    EXPECT_EQ(opened([&] { QTest::keyClick(f.COM[0], Qt::Key_F10, Qt::ShiftModifier); }),
              QString::fromUtf8("Anschluss für Com 1"));
    EXPECT_EQ(opened([&] {
                  const QPoint at(30, 5);
                  QContextMenuEvent click(QContextMenuEvent::Mouse, at, f.GroupBox1->mapToGlobal(at));
                  QApplication::sendEvent(f.GroupBox1, &click);
              }),
              QString::fromUtf8("Anschluss für Com 2"))
        << "the group's menu is the checked button's";
    // Other keys stay the button's own.
    EXPECT_EQ(opened([&] { QTest::keyClick(f.COM[0], Qt::Key_F10); }), "<no menu>");
    EXPECT_EQ(Checked(), (std::vector<bool>{false, true, false})) << "opening a menu chooses nothing";
}

TEST_F(PortChoice, ALostPortIsSaidAndItsMetersGoStaleUntilTheNextGoodBatch)
{
    TForm1& f = Start({{"COM2", "/dev/ttyUSB0"}});
    f.Timer1Timer();
    EXPECT_TRUE(f.portstatus->text().isEmpty());
    EXPECT_TRUE(AllStale(false));

    box->SetPlugged(false);
    f.Timer1Timer();
    EXPECT_EQ(f.portstatus->text(), "Keine Verbindung: COM2 = /dev/ttyUSB0 antwortet nicht");
    EXPECT_TRUE(f.portstatus->isVisible());
    EXPECT_TRUE(AllStale(true));
    EXPECT_EQ(f.Anal[0]->Value(), 2048) << "the last reading stays, veiled";

    // Choosing it again opens it; only a good batch says it works.
    box->SetPlugged(true);
    f.COM[1]->click();
    EXPECT_TRUE(f.PortWorks());
    EXPECT_TRUE(AllStale(true));
    f.PageControl1->setCurrentIndex(2); // any batch counts, here the X-Y page's
    f.xytimerTimer();
    EXPECT_TRUE(f.portstatus->text().isEmpty());
    EXPECT_TRUE(AllStale(false));
}

TEST_F(PortChoice, APortThatDoesNotOpenOrNoPortAtAllIsSaid)
{
    box->failing.insert("COM3");
    WriteIni("[Tervu812]\nCOM=3\n[Ports]\nCOM3=/dev/ttyUSB1\n");
    TForm1& f = Start({{"COM3", "/dev/ttyUSB1"}});
    EXPECT_EQ(Checked(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(f.portstatus->text(), "Keine Verbindung: COM3 = /dev/ttyUSB1: no such device");
    EXPECT_TRUE(AllStale(true));
    f.COM[0]->click();
    f.Timer1Timer();
    EXPECT_TRUE(f.portstatus->text().isEmpty());
    EXPECT_TRUE(AllStale(false));
    form.reset();

    WriteIni("[Tervu812]\nCOM=4\n[Ports]\nCOM3=/dev/ttyUSB1\n");
    TForm1& g = Start();
    EXPECT_EQ(g.portstatus->text(), QString::fromUtf8("Keine Verbindung: kein Anschluss gewählt"));
    EXPECT_TRUE(AllStale(true));
}

TEST_F(PortChoice, AWorkingPortDrawsTheWorkedExamplePixelForPixel)
{
    TForm1& f = Start();
    f.Timer1Timer();
    // The overview's meter at 2048, as it stands in the layout.
    tervu::controls::TAnal reference;
    reference.resize(137, 105);
    reference.SetMax(4095);
    reference.SetScale(QStringLiteral("0;1;2;3;4"));
    reference.SetCaption(QStringLiteral("CH1 in Volt"));
    reference.SetValue(2048);
    const QImage worked = reference.Render();
    // The needle straight up from the pivot (68, 94) to (68, 13), the first
    // major tick from (19, 45) towards (11, 37).
    for (int y = 14; y <= 66; ++y)
        ASSERT_EQ(worked.pixel(68, y), qRgb(0, 0, 0)) << y;
    ASSERT_EQ(worked.pixel(19, 45), qRgb(0, 0, 0));

    EXPECT_EQ(f.Anal[0]->Picture(), worked);
    EXPECT_EQ(f.Anal[0]->grab().toImage().convertToFormat(QImage::Format_RGB32), worked);

    box->SetPlugged(false);
    f.Timer1Timer();
    EXPECT_NE(f.Anal[0]->Picture(), worked);
    box->SetPlugged(true);
    f.COM[1]->click();
    f.Timer1Timer();
    EXPECT_EQ(f.Anal[0]->Picture(), worked) << "nothing of the veil is left";
}

TEST_F(PortChoice, FirstStartWithOneAdapterPointsToItAndOpensNothingElse)
{
    machine = {BuiltIn, Ftdi};
    TForm1& f = Start();
    EXPECT_EQ(f.portstatus->text(),
              QString::fromUtf8("USB-Adapter gefunden: /dev/ttyUSB0 – Rechtsklick auf Anschluss, um ihn zuzuordnen"));
    EXPECT_EQ(box->opened, (std::vector<std::string>{"COM2", "COM2"})) << "only the port the settings name";
    EXPECT_TRUE(AllStale(false));

    QMenu menu;
    f.Ports().FillMenu(menu, 1);
    Read(menu).Named(QString::fromUtf8("/dev/ttyUSB0 – FT232R USB UART (ftdi)"))->trigger();
    EXPECT_TRUE(f.portstatus->text().isEmpty()) << "mapped: nothing more to point to";
    form.reset();

    // Not when the settings file maps a port already.
    WriteIni("[Ports]\nCOM3=/dev/ttyS2\n");
    EXPECT_TRUE(Start().portstatus->text().isEmpty());
}

// ---- tervu12 --list-ports --------------------------------------------------------

QString ProgramPath()
{
    const QByteArray dir = qgetenv("TERVU_TEST_BINARY_DIR");
    if (!dir.isEmpty())
        return QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("tervu12"));
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tervu12"));
}

TEST(ListPorts, ThePortsOfAFakeSysfsTreeWithTheirComNames)
{
#ifndef __linux__
    GTEST_SKIP() << "sysfs is Linux's";
#endif
    if (!QFileInfo(ProgramPath()).isExecutable())
        GTEST_SKIP() << "no program at " << ProgramPath().toStdString();
    QTemporaryDir dir;
    // One FTDI adapter. No driver names a device ttyFAKE0.
    FakeSysfs tree;
    ASSERT_FALSE(tree.Root().empty());
    const std::filesystem::path usb = tree.AddUsbDevice("1-1", 0x0403, 0x6001, "FT232R USB UART");
    std::ofstream(usb / "manufacturer") << "FTDI\n";
    tree.AddUsbSerialTty("ttyFAKE0", usb, "ftdi_sio", "ftdi_sio");
    const QString settings = dir.filePath(QStringLiteral("TERVU812.INI"));
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Ports]\nCOM2=/dev/ttyFAKE0\n");
    }

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TERVU_SYSFS_ROOT"), QString::fromStdString(tree.Root().string()));
    process.setProcessEnvironment(env);
    process.start(ProgramPath(), {QStringLiteral("--list-ports"), QStringLiteral("--settings"), settings,
                                  QStringLiteral("--port"), QStringLiteral("COM3=/dev/ttyFAKE9")});
    ASSERT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardOutput()),
              "/dev/ttyFAKE0  ftdi  FT232R USB UART  maker FTDI  USB 0403:6001  fast mode: --adapter COM2=ftdi-sync"
              "  = COM2\n"
              "/dev/ttyFAKE9  -     not present  = COM3\n");
    QFile written(settings);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "[Ports]\nCOM2=/dev/ttyFAKE0\n") << "nothing written";

    env.insert(QStringLiteral("TERVU_SYSFS_ROOT"), dir.filePath(QStringLiteral("empty")));
    process.setProcessEnvironment(env);
    process.start(ProgramPath(),
                  {QStringLiteral("--list-ports"), QStringLiteral("--settings"), dir.filePath("none.ini")});
    ASSERT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    EXPECT_EQ(process.readAllStandardError(), "tervu12: no serial ports found\n");
}

} // namespace
