// SPDX-License-Identifier: GPL-3.0-or-later
// The Com buttons' port session on its own: three buttons, a status line and
// a runner whose jobs the test lets run, so that an answer can come late,
// be overtaken or never come. The port is the simulated box.
#include "link/Tervuhard.h"
#include "link/simulated/SimulatedBox.h"
#include "settings/AppSettings.h"
#include "settings/SettingsKeys.h"
#include "link/ports/PortTable.h"
#include "window/PortSession.h"

#include <QAction>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>
#include <string>

namespace {

using tervu::window::Completion;
using tervu::window::LinkJob;
using tervu::window::PortSession;
namespace keys = tervu::settings::keys;

// Jobs wait until the test runs them; their completions run right after,
// unless the link is going away under them.
class HeldRunner final : public tervu::window::LinkRunner {
public:
    void Post(LinkJob job) override { jobs.push_back(std::move(job)); }
    void Run(bool complete = true)
    {
        // A completion may post again (a button checked runs its handler).
        while (!jobs.empty()) {
            LinkJob job = std::move(jobs.front());
            jobs.pop_front();
            Completion done = job();
            if (done && complete)
                done();
        }
    }
    std::deque<LinkJob> jobs;
};

// The box behind every name but the failing ones, which say why in the
// words of a real port, naming the device the table maps them to; the
// choices go into the table, as a real port's do.
class Box : public tervu::link::SimulatedBox {
public:
    explicit Box(tervu::link::PortTable& table) : table_(table) {}
    tervu::link::Handle CreateFile(const std::string& name) override
    {
        opened.push_back(name);
        return failing.contains(name) ? -1 : SimulatedBox::CreateFile(name);
    }
    std::string WhyNot(const std::string& name) const override
    {
        return table_.DeviceFor(name) + ": no such device";
    }
    void Map(const std::string& name, const std::string& device) override { table_.Map(name, device); }
    void ChooseAdapter(const std::string& name, const std::string& choice) override
    {
        table_.Choose(name, std::string_view(choice));
    }
    std::vector<std::string> opened;
    std::set<std::string> failing;

private:
    tervu::link::PortTable& table_;
};

class Session : public ::testing::Test {
protected:
    Session()
    {
        auto* group = new QButtonGroup(&window);
        PortSession::Widgets widgets;
        for (std::size_t i = 0; i < 3; ++i) {
            widgets.Buttons[i] = new QRadioButton(&window);
            group->addButton(widgets.Buttons[i]);
        }
        widgets.Status = new QLabel(&window);
        widgets.MenuParent = &window;
        widgets.MarkStale = [this](bool s) { stale = s; };
        buttons = widgets.Buttons;
        status = widgets.Status;
        session = std::make_unique<PortSession>(settings, runner, widgets);
        // As the window's layout wires them: a button checked opens its port.
        for (int i = 0; i < 3; ++i)
            QObject::connect(buttons[static_cast<std::size_t>(i)], &QRadioButton::toggled, [this, i](bool checked) {
                if (checked)
                    session->Select(i);
            });
        table = session->Directory.Table;
        table->Map("COM1", "/dev/ttyS0");
        table->Map("COM2", "/dev/ttyUSB0");
        table->Map("COM3", "/dev/ttyUSB1");
        box = std::make_unique<Box>(*table);
        session->Directory.Control = box.get();
        Tervuhard::InstallPlatform(box.get());
    }
    ~Session() override
    {
        Tervuhard::ClosePort();
        Tervuhard::InstallPlatform(nullptr);
    }

    std::vector<bool> Checked() const
    {
        std::vector<bool> v;
        for (const QRadioButton* b : buttons)
            v.push_back(b->isChecked());
        return v;
    }
    int RememberedCom() const { return settings.ReadInt(keys::Section, keys::Com, 0); }

    QTemporaryDir dir;
    tervu::settings::AppSettings settings{dir.filePath(QStringLiteral("TERVU812.INI"))};
    HeldRunner runner;
    QWidget window;
    std::array<QRadioButton*, 3> buttons{};
    QLabel* status = nullptr;
    bool stale = false;
    std::unique_ptr<PortSession> session;
    std::shared_ptr<tervu::link::PortTable> table;
    std::unique_ptr<Box> box;
};

TEST_F(Session, AFailedOpenSaysWhyAndAGoodOneIsRememberedUntilItIsLost)
{
    box->failing.insert("COM3");
    session->Select(2);
    EXPECT_TRUE(status->text().isEmpty()) << "nothing is said before the link answers";
    runner.Run();
    EXPECT_EQ(status->text(), "Keine Verbindung: COM3 = /dev/ttyUSB1: no such device");
    EXPECT_TRUE(stale);
    EXPECT_FALSE(session->Works());
    EXPECT_EQ(Checked(), (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(QFile::exists(settings.Path())) << "a port that did not open is not remembered";

    buttons[1]->setChecked(true);
    runner.Run();
    EXPECT_TRUE(session->Works());
    EXPECT_EQ(RememberedCom(), 2);
    EXPECT_EQ(box->opened, (std::vector<std::string>{"COM3", "COM2"}));
    EXPECT_TRUE(stale) << "until a batch comes back good";
    session->Answered();
    EXPECT_FALSE(stale);
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_EQ(session->MenuIndex(), 1);

    // A failed batch: said, the buttons let go and the port closed.
    session->Lost();
    EXPECT_EQ(status->text(), "Keine Verbindung: COM2 = /dev/ttyUSB0 antwortet nicht");
    EXPECT_TRUE(stale);
    EXPECT_EQ(Checked(), (std::vector<bool>{false, false, false}));
    EXPECT_GT(Tervuhard::PortHandle, 0) << "closed where the link runs";
    runner.Run();
    EXPECT_LE(Tervuhard::PortHandle, 0);
    session->Answered();
    EXPECT_TRUE(stale) << "an answer from the port given up does not count";
    session->Lost();
    EXPECT_TRUE(runner.jobs.empty()) << "lost once";
    EXPECT_EQ(session->MenuIndex(), 1) << "the port that opened last";
}

TEST_F(Session, ASettingsFileThatCannotBeWrittenIsSaidInTheStatusLineAndOnStderr)
{
    // A folder where the file should be: no write can succeed.
    ASSERT_TRUE(QDir().mkpath(settings.Path()));
    testing::internal::CaptureStderr();
    session->Select(1);
    runner.Run();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(session->Works());
    const QString said = QStringLiteral("Einstellungen nicht gespeichert: ") + QDir::toNativeSeparators(settings.Path());
    EXPECT_EQ(status->text(), said);
    EXPECT_EQ(err, "tervu12: " + said.toStdString() + "\n");
    // Beside what is wrong with the port, until a write works.
    session->Lost();
    EXPECT_EQ(status->text(), "Keine Verbindung: COM2 = /dev/ttyUSB0 antwortet nicht – " + said);
    runner.Run();
    ASSERT_TRUE(QDir().rmdir(settings.Path()));
    session->Select(0);
    runner.Run();
    EXPECT_EQ(RememberedCom(), 1);
    session->Answered();
    EXPECT_TRUE(status->text().isEmpty()) << status->text().toStdString();
}

TEST_F(Session, APortLostWhileAnotherChoiceIsOnItsWayLeavesTheButtonsToThatChoice)
{
    session->Select(0);
    runner.Run();
    ASSERT_TRUE(session->Works());
    buttons[2]->setChecked(true);
    session->Lost();
    EXPECT_EQ(status->text(), "Keine Verbindung: COM1 = /dev/ttyS0 antwortet nicht");
    EXPECT_EQ(Checked(), (std::vector<bool>{false, false, true}));
    ASSERT_EQ(runner.jobs.size(), 1u) << "no close behind the open: it would take the new port";
    runner.Run();
    EXPECT_TRUE(session->Works());
    EXPECT_EQ(RememberedCom(), 3);
}

TEST_F(Session, AnOpenOvertakenByALaterChoiceHappenedAllTheSame)
{
    // The later choice's answer owns the buttons and the status line; the
    // earlier open still took place, and is what the settings remember.
    box->failing.insert("COM2");
    session->Select(0);
    session->Select(1);
    runner.Run();
    EXPECT_EQ(box->opened, (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_EQ(Checked(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(status->text(), "Keine Verbindung: COM2 = /dev/ttyUSB0: no such device");
    EXPECT_FALSE(session->Works());
    EXPECT_EQ(RememberedCom(), 1);

    box->failing.clear();
    session->Select(2);
    session->Select(1);
    runner.Run();
    // The button checked by its answer runs its handler once more, as the
    // window's start does.
    EXPECT_EQ(box->opened, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM2", "COM2"}));
    EXPECT_EQ(Checked(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(RememberedCom(), 2);
    EXPECT_EQ(session->MenuIndex(), 1);
}

TEST_F(Session, APortThatOpenedAsTheLinkWentIsRememberedWhenItIsGone)
{
    session->Select(2);
    runner.Run(false); // opened, but its answer never comes back
    EXPECT_FALSE(QFile::exists(settings.Path()));
    session->LinkGone();
    EXPECT_EQ(RememberedCom(), 3);

    // Answered, it was remembered then and is not written again.
    session->Select(0);
    runner.Run();
    EXPECT_EQ(RememberedCom(), 1);
    settings.WriteString(keys::Section, keys::Com, QStringLiteral("2"));
    session->LinkGone();
    EXPECT_EQ(RememberedCom(), 2);
}

TEST_F(Session, AMenuChoiceReachesTheLinkInOrderAndTheTableTheWindowReads)
{
    session->Select(1);
    tervu::link::PortInfo usb{"/dev/ttyUSB7", "FT232R USB UART", "FTDI", "", 0x0403, 0x6001,
                              tervu::link::AdapterKind::Ftdi, false};
    session->Choose(0, usb, true);
    EXPECT_EQ(settings.ReadString(keys::PortsSection, "COM1").value_or(""), "/dev/ttyUSB7");
    EXPECT_EQ(settings.ReadString(keys::AdaptersSection, "COM1").value_or(""), keys::FtdiSyncChoice);
    EXPECT_EQ(table->DeviceFor("COM1"), "/dev/ttyS0") << "the open queued before the choice comes first";
    runner.Run();
    EXPECT_EQ(table->DeviceFor("COM1"), "/dev/ttyUSB7");
    EXPECT_TRUE(table->AdapterFor("COM1").FtdiSync);
    EXPECT_EQ(box->opened, (std::vector<std::string>{"COM2", "COM1"}));
    EXPECT_EQ(Checked(), (std::vector<bool>{true, false, false}));

    QMenu menu;
    session->FillMenu(menu, 0);
    ASSERT_FALSE(menu.actions().isEmpty());
    EXPECT_EQ(menu.actions().front()->text(), QString::fromUtf8("Anschluss für Com 1"));
}

TEST_F(Session, OnTheSimulatedBoxAChoiceIsTheTablesAloneAndTheBoxIsNamed)
{
    session->Directory.Simulated = true;
    session->Directory.Control = nullptr;
    box->failing.insert("COM2");
    session->Select(1);
    runner.Run();
    EXPECT_EQ(status->text(), "Keine Verbindung: COM2 = simulierte Box: nicht eingesteckt oder belegt");

    const tervu::link::PortInfo builtIn{"/dev/ttyS3", "", "", "", std::nullopt, std::nullopt,
                                        tervu::link::AdapterKind::Native, false};
    session->Choose(0, builtIn, false);
    runner.Run();
    EXPECT_EQ(table->DeviceFor("COM1"), "/dev/ttyS3") << "for the menu, and the next start";
    EXPECT_TRUE(session->Works());
}

} // namespace
