// SPDX-License-Identifier: GPL-3.0-or-later
// The window's surroundings in a test: a settings file of its own in a
// temporary folder, and the test's box as the link's platform. The window
// goes first, then the port, then the platform.
#pragma once

#include "link/Tervuhard.h"
#include "window/Tervu.h"

#include <QByteArray>
#include <QFile>
#include <QRadioButton>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

template <class Box>
class WindowFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        form.reset();
        Tervuhard::ClosePort();
        Tervuhard::InstallPlatform(nullptr);
    }
    void Install(std::unique_ptr<Box> made)
    {
        box = std::move(made);
        Tervuhard::InstallPlatform(box.get());
    }
    void WriteIni(const QByteArray& text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray ReadIni() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Which of the Com buttons are checked.
    std::vector<bool> Checked() const
    {
        std::vector<bool> v;
        for (QRadioButton* b : form->COM)
            v.push_back(b->isChecked());
        return v;
    }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("TERVU812.INI"));
    std::unique_ptr<Box> box;
    std::unique_ptr<TForm1> form;
};
