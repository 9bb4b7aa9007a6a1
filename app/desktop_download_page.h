// The frame shared by the tool and model manager pages: an app bar with back and refresh, a
// centred column of cards (at most 600 pixels wide) that shows a spinner while loading, and the
// pieces of a download card: its head (done or download icon, name, lines below it), the
// progress bar with its status text while it downloads, and the outcome line afterwards.
#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QMap>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "app/desktop_server_bridge.h"

namespace zephra::ui {
class AppBar;
}

namespace zephra::desktop {

class DownloadPage : public QWidget {
    Q_OBJECT
  public:
    // Reads the listing again (the refresh action).
    virtual void load() = 0;

    bool loading() const { return loading_; }
    const QMap<QString, double>& progress() const { return progress_; }
    const QMap<QString, QString>& statusText() const { return statusText_; }

  signals:
    void stateChanged();

  protected:
    DownloadPage(ServerBridge& bridge, const QString& title, int cardSpacing,
                 QWidget* parent = nullptr);

    struct Card {
        QFrame* frame;
        QVBoxLayout* column;  // the card's rows
        QHBoxLayout* head;    // icon, titles, then room for a chip or button at the right
        QVBoxLayout* titles;  // the name, then the lines a page adds below it
    };
    Card makeCard(const QString& objectName, const QString& name, bool present, int verticalMargin);
    // The bar and the status text of a running download of `name`.
    void addProgress(QVBoxLayout* column, const QString& name);
    // The outcome of the last download of `name` (failed: error colour, else success).
    void addOutcome(QVBoxLayout* column, const QString& name, bool failed);

    // Removes every card; while loading shows the spinner and returns false (nothing to add).
    bool beginCards();
    QVBoxLayout* cards() const { return cards_; }
    ui::AppBar* appBar() const { return bar_; }

    // A progress value for a download that is under way with no fraction known.
    static constexpr double kProgressUnknown = -1.0;

    ServerBridge& bridge_;
    QMap<QString, double> progress_;  // 0–1, or kProgressUnknown
    QMap<QString, QString> statusText_;
    bool loading_ = true;

  private:
    ui::AppBar* bar_;
    QVBoxLayout* cards_;
};

}  // namespace zephra::desktop
