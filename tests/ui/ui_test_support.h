// Helpers of the interface tests: finding visible texts and buttons, a free loopback port, a
// server configuration that keeps every download host on this machine.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QTcpServer>
#include <QToolButton>
#include <QWidget>

#include "ui/widgets/icon_button.h"

namespace zephra::test {

// Texts of the labels under `root` that are shown (visible up to root).
inline QStringList visibleTexts(QWidget* root) {
    QStringList texts;
    for (auto* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

inline bool showsText(QWidget* root, const QString& text) {
    return visibleTexts(root).contains(text);
}

// A shown icon button (by caption) or tool button (by tooltip), or nullptr.
inline QAbstractButton* findButton(QWidget* root, const QString& name) {
    for (auto* button : root->findChildren<ui::IconButton*>()) {
        if (button->isVisibleTo(root) && button->caption() == name) return button;
    }
    for (auto* button : root->findChildren<QToolButton*>()) {
        if (button->isVisibleTo(root) && button->toolTip() == name) return button;
    }
    return nullptr;
}

// A port nothing listens on right now.
inline int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace zephra::test
