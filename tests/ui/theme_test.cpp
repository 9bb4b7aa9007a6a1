// The theme table and builder: every family and variant builds, text stays readable (contrast
// computed per WCAG), lookups are exact, the notifier and the interpolation behave.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QtTest>
#include <algorithm>

#include "ui/theme/app_theme.h"
#include "ui/theme/theme_animator.h"
#include "ui/theme/theme_families.h"
#include "ui/theme/theme_state.h"
#include "ui/views/connection_indicator.h"
#include "ui/views/list_paint.h"
#include "ui/views/status_looks.h"
#include "ui/widgets/client_widgets.h"

using namespace zephra::ui;

// Builds themes from the family table and measures the result, mostly as contrast ratios between
// an ink and the solid colour under it. The broad tests run through each family in three variants;
// where widgets are involved, they style a hidden host with the generated sheet, polish its
// children and read the ink back from their palettes. Translucent fills are first flattened with
// composite() over the page and the surface. The remaining tests cover the notifier, its storage
// and the animator, which changes the palette and style sheet of the whole application.
class ThemeTest : public QObject {
    Q_OBJECT
  private slots:
    void thirteenFamiliesInTableOrder() {
        const QStringList expected = {"hacker-terminal",
                                      "kde-breeze",
                                      "macos-aqua",
                                      "windows-xp-luna",
                                      "windows-11-fluent",
                                      "high-contrast",
                                      "skeuomorphic-journal",
                                      "frutiger-aero",
                                      "utopian-scholastic",
                                      "solarpunk",
                                      "cyberpunk",
                                      "dracula",
                                      "nord"};
        QStringList ids;
        for (const auto& family : themeFamilies()) ids << family.id;
        // Compares length and order as well as content. Position matters because other checks
        // address families by index, such as entry 12 for "nord".
        QCOMPARE(ids, expected);
        QCOMPARE(themeFamilies()[1].name, QStringLiteral("KDE / Breeze"));
    }

    void everyFamilyAndVariantBuilds() {
        for (const auto& family : themeFamilies()) {
            for (auto variant :
                 {ThemeVariant::dark, ThemeVariant::light, ThemeVariant::highContrast}) {
                // The last argument switches the reading font on, as fontFamilies() shows. It
                // stays off here because the colours are what is tested.
                const AppTheme theme = buildOrreryTheme(family, variant, false);
                const OrreryColors& c = family.colors(variant);
                const QString where = family.id + "/" + variantText(variant);
                for (const QColor& color : {c.background, c.text, c.surface, c.textMuted, c.accent,
                                            c.border, c.success, c.warning, c.error}) {
                    // Nine colours per variant must be valid and fully opaque. A contrast ratio is
                    // defined for solid colours, so a translucent entry would make the later
                    // measurements meaningless.
                    QVERIFY2(color.isValid() && color.alpha() == 255, qPrintable(where));
                }
                QCOMPARE(theme.palette.color(QPalette::Window), c.background);
                QCOMPARE(theme.palette.color(QPalette::WindowText), c.text);
                QCOMPARE(theme.palette.color(QPalette::Highlight), c.accent);
                // High contrast counts as dark, whichever family it belongs to. The text colour on
                // the accent follows from this flag: black for dark and high contrast, white for
                // light.
                QVERIFY(theme.dark == (variant != ThemeVariant::light));
                QCOMPARE(theme.onPrimary, theme.dark ? QColor(Qt::black) : QColor(Qt::white));
                // name() gives the colour as "#rrggbb", the form in which it must stand in the
                // sheet.
                QVERIFY2(theme.styleSheet.contains(c.accent.name()), qPrintable(where));
                QVERIFY2(theme.styleSheet.contains(c.surface.name()), qPrintable(where));
                // Qt accepts the sheet: a widget styled with it takes the card colour.
                QWidget host;
                host.setStyleSheet(theme.styleSheet + typographySheet(1.0));
                // A local child declared after its parent is destroyed first and leaves the
                // parent's child list. Declared the other way round, it would be deleted by the
                // parent and then again at the end of the scope.
                QFrame card(&host);
                // Set before polishing, because the sheet's property selectors are evaluated when
                // a widget is polished. A property changed afterwards would not restyle it by
                // itself.
                card.setProperty("card", "true");
                card.ensurePolished();
                // A hidden widget has no colours from the sheet until it is polished; after that
                // its palette carries them and nothing needs to be drawn.
                QCOMPARE(card.palette().color(QPalette::Window), c.surface);
            }
        }
    }

    // Text on the page background: at least 4.5:1 in dark and light, 7:1 in high contrast.
    void textContrastOnBackground() {
        for (const auto& family : themeFamilies()) {
            for (auto variant :
                 {ThemeVariant::dark, ThemeVariant::light, ThemeVariant::highContrast}) {
                const OrreryColors& c = family.colors(variant);
                // One limit per variant, applied to both the page and the surface, since the same
                // text colour is used on both.
                const double needed = variant == ThemeVariant::highContrast ? 7.0 : 4.5;
                const double onBackground = contrastRatio(c.text, c.background);
                const double onSurface = contrastRatio(c.text, c.surface);
                // Built before the checks so that a failure names the family, the variant and both
                // measured ratios.
                const QString where = QStringLiteral("%1/%2: %3 and %4 < %5")
                                          .arg(family.id, variantText(variant))
                                          .arg(onBackground)
                                          .arg(onSurface)
                                          .arg(needed);
                QVERIFY2(onBackground >= needed, qPrintable(where));
                QVERIFY2(onSurface >= needed, qPrintable(where));
            }
        }
    }

    // Text in a tone's shade, straight on the page or a card ("Running") and on the tone's own
    // fill (the connection badge, "Connected" on the success tint, and the status badges), reads
    // at 4.5:1 or more in every theme, over the page and over a surface. Checked on real widgets
    // styled with the generated sheet.
    void toneTextOnItsOwnFillIsReadable() {
        for (const auto& family : themeFamilies()) {
            for (auto variant :
                 {ThemeVariant::dark, ThemeVariant::light, ThemeVariant::highContrast}) {
                const AppTheme theme = buildOrreryTheme(family, variant, false);
                // Takes the colours from the built theme and not from the family table, so the
                // fills below match what the sheet was generated with.
                const OrreryColors& c = theme.colors;
                QWidget host;
                host.setStyleSheet(theme.styleSheet + typographySheet(1.0));
                // One indicator serves both connection states further down. Its label is found by
                // object name, as the text and its colour are set inside the widget.
                ConnectionIndicator indicator(&host);
                QLabel* text = indicator.findChild<QLabel*>("connectionText");
                const std::pair<QString, QColor> tones[] = {{"success", c.success},
                                                            {"warning", c.warning},
                                                            {"error", c.error},
                                                            {"accent", c.accent},
                                                            {"muted", c.textMuted}};
                for (const auto& [tone, colour] : tones) {
                    // Text in the tone's colour straight on the page or a card ("Running").
                    QLabel toneText(QStringLiteral("Running"), &host);
                    toneText.setProperty("tone", tone);
                    toneText.ensurePolished();
                    // A label's text colour from the sheet ends up in the WindowText role, so this
                    // is the ink that would be painted and not the raw tone.
                    const QColor toneInk = toneText.palette().color(QPalette::WindowText);
                    for (const QColor& under : {c.background, c.surface}) {
                        const double ratio = contrastRatio(toneInk, under);
                        QVERIFY2(ratio >= 4.5,
                                 qPrintable(QStringLiteral("%1/%2 %3 text: %4")
                                                .arg(family.id, variantText(variant), tone)
                                                .arg(ratio)));
                    }
                    QLabel* statusBadge = badge(QStringLiteral("Review"), tone, &host);
                    statusBadge->ensurePolished();
                    const QColor ink = statusBadge->palette().color(QPalette::WindowText);
                    for (const QColor& under : {c.background, c.surface}) {
                        // The badge fill is the tone at 15 % over whatever lies beneath, so the
                        // ink is measured against the mixed colour. The mix differs between page
                        // and surface, hence two measurements.
                        const double ratio = contrastRatio(ink, composite(colour, 0.15, under));
                        QVERIFY2(ratio >= 4.5,
                                 qPrintable(QStringLiteral("%1/%2 %3 badge: %4")
                                                .arg(family.id, variantText(variant), tone)
                                                .arg(ratio)));
                    }
                }
                for (bool connected : {true, false}) {
                    // The new state can select another colour, so the status is set first and both
                    // widgets are polished before the ink is read. Otherwise the second round
                    // could measure the ink of the first.
                    indicator.setStatus(connected, zephra::services::SyncState::idle, 0);
                    indicator.ensurePolished();
                    text->ensurePolished();
                    const QColor tone = connected ? c.success : c.error;
                    const QColor ink = text->palette().color(QPalette::WindowText);
                    for (const QColor& under : {c.background, c.surface}) {
                        // The indicator's fill is thinner than a badge's, 10 % against 15 %, so it
                        // is measured with its own mix.
                        const double ratio = contrastRatio(ink, composite(tone, 0.10, under));
                        QVERIFY2(ratio >= 4.5,
                                 qPrintable(QStringLiteral("%1/%2 \"%3\": %4")
                                                .arg(family.id, variantText(variant), text->text())
                                                .arg(ratio)));
                    }
                }
            }
        }
        // The shade keeps the hue and only moves as far as needed: a tone that already reads
        // well is kept as it is.
        QCOMPARE(readableOnTint(QColor(Qt::black), 0.15, {Qt::white}, false), QColor(Qt::black));
        const QColor green(0x2E, 0xBD, 0x85);
        // This green on its own tint reaches only about 2:1, so it has to be darkened. A QColor
        // made from a plain 0xRRGGBB number is opaque, so the page colour needs no alpha.
        const QColor shade = readableOnTint(green, 0.15, {QColor(0xF5F7FA)}, false);
        QVERIFY(std::abs(shade.hslHue() - green.hslHue()) <= 2);  // eight-bit rounding
        QVERIFY(shade.lightness() < green.lightness());
        QVERIFY(contrastRatio(shade, composite(green, 0.15, QColor(0xF5F7FA))) >= 4.5);
    }

    // Every badge and chip of the client views, in every theme, on the background it is really
    // drawn on: the list rows' painted status badges (page, card, selected row), the filter
    // chips (plain and selected), the tag chips, the "Update" chip, the selected navigation
    // entry and the pending count. Checked on widgets styled with the generated sheet.
    void everyBadgeAndChipReads() {
        for (const auto& family : themeFamilies()) {
            for (auto variant :
                 {ThemeVariant::dark, ThemeVariant::light, ThemeVariant::highContrast}) {
                const AppTheme theme = buildOrreryTheme(family, variant, false);
                const OrreryColors& c = theme.colors;
                const QString where = family.id + "/" + variantText(variant);
                QWidget host;
                host.setStyleSheet(theme.styleSheet + typographySheet(1.0));
                // A failing QVERIFY2 leaves only this lambda. The test is marked as failed, yet
                // the remaining badges and themes are still measured and reported in the same run.
                auto check = [&](const QString& what, const QColor& ink,
                                 const QList<QColor>& fills) {
                    for (const QColor& fill : fills) {
                        const double ratio = contrastRatio(ink, fill);
                        QVERIFY2(ratio >= 4.5,
                                 qPrintable(QStringLiteral("%1 %2: %3 on %4 is %5")
                                                .arg(where, what, ink.name(), fill.name())
                                                .arg(ratio, 0, 'f', 2)));
                    }
                };
                // The two solid colours a translucent fill can produce: the tone over the page and
                // the tone over a card.
                auto on = [&](const QColor& tone, double alpha) {
                    return QList<QColor>{composite(tone, alpha, c.background),
                                         composite(tone, alpha, c.surface)};
                };
                // Painted list badges: draft statuses and job statuses.
                for (const char* status : {"Approved", "Rejected", "Review", "Draft"}) {
                    const QColor tone = toneColor(c, draftStatusTone(status));
                    QList<QColor> fills = on(tone, 0.15);
                    // In a selected row two layers lie over the page: first the accent at 10 %,
                    // then the badge tone at 15 %. They are mixed in the order they are painted,
                    // since swapping them would give another colour.
                    fills << composite(tone, 0.15, composite(c.accent, 0.10, c.background));
                    // These badges are painted by the list and are no widgets, so there is no
                    // palette to read. The ink is taken from badgeInk() with the same tone as the
                    // fill.
                    check(QStringLiteral("list badge ") + status, badgeInk(c, tone), fills);
                }
                for (const char* status : {"done", "failed", "running", "queued", "other"}) {
                    const QColor tone = toneColor(c, jobStatusTone(status));
                    check(QStringLiteral("job badge ") + status, badgeInk(c, tone), on(tone, 0.15));
                }
                // Filter chips: plain on the page, selected on the accent at 20 %.
                QPushButton plain(QStringLiteral("All"), &host);
                plain.setProperty("chip", "plain");
                plain.ensurePolished();
                // For push buttons the text colour is in the ButtonText role, while the labels
                // below keep theirs in WindowText.
                check("plain chip", plain.palette().color(QPalette::ButtonText),
                      {c.background, c.surface});
                QPushButton selected(QStringLiteral("Review"), &host);
                selected.setProperty("chip", "selected");
                selected.ensurePolished();
                check("selected chip", selected.palette().color(QPalette::ButtonText),
                      on(c.accent, 0.20));
                // Tag chips (accent at 10 %) and the tool manager's "Update" chip (warning, 15 %).
                QLabel tag(QStringLiteral("energy"), &host);
                tag.setProperty("tagChip", "accent");
                tag.ensurePolished();
                check("tag chip", tag.palette().color(QPalette::WindowText), on(c.accent, 0.10));
                QLabel update(QStringLiteral("Update"), &host);
                update.setProperty("chip", "warning");
                update.ensurePolished();
                check("update chip", update.palette().color(QPalette::WindowText),
                      on(c.warning, 0.15));
                // The selected navigation entry on the sidebar (surface) and the pending count.
                QPushButton nav(&host);
                // The property sits on the button but the text is a child label, so the selected
                // colour has to reach the label through its parent. Both are therefore polished,
                // the button first, and the ink is read from the label.
                nav.setProperty("nav", "selected");
                QLabel navText(QStringLiteral("Drafts"), &nav);
                nav.ensurePolished();
                navText.ensurePolished();
                // One fill is enough here, because the sidebar is drawn in the surface colour and
                // the entry does not appear on the bare page.
                check("selected nav entry", navText.palette().color(QPalette::WindowText),
                      {composite(c.accent, 0.15, c.surface)});
                QLabel count(QStringLiteral("3"), &host);
                count.setProperty("badgeCount", "true");
                count.ensurePolished();
                // The count stands on the solid error colour, so nothing has to be mixed.
                check("pending count", count.palette().color(QPalette::WindowText), {c.error});
            }
        }
    }

    // A ticked check box draws a tick on its filled square, not the filled square alone.
    void aTickedCheckBoxShowsATick() {
        for (auto variant : {ThemeVariant::dark, ThemeVariant::light}) {
            const AppTheme theme = buildOrreryTheme(*themeById("nord"), variant, false);
            QWidget host;
            host.setStyleSheet(theme.styleSheet + typographySheet(1.0));
            QCheckBox box(QStringLiteral("Dyslexia-Friendly Font"), &host);
            box.setChecked(true);
            // The box is never shown or laid out, so it gets its size by hand before it is grabbed
            // into an image.
            box.resize(box.sizeHint());
            box.ensurePolished();
            const QImage image = box.grab().toImage();
            QStyleOptionButton option;
            option.initFrom(&box);
            // Asks the style where the square is instead of assuming a position, so the search
            // stays right if the sheet changes its size or spacing.
            const QRect indicator =
                box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
            int tick = 0;
            // Leaves out three pixels on each side so the border is not counted. bottom() is the
            // last row inside the rectangle: for a 16-pixel square starting at 0 it is 15, and y
            // runs from 3 to 12.
            for (int y = indicator.top() + 3; y < indicator.bottom() - 2; ++y) {
                for (int x = indicator.left() + 3; x < indicator.right() - 2; ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // The accent against itself is 1:1, so a plain filled square would count
                    // nothing. Only pixels that stand out from the fill at 3:1 or more are taken
                    // as part of the tick.
                    if (contrastRatio(pixel, theme.colors.accent) >= 3.0) ++tick;
                }
            }
            QVERIFY2(tick >= 6, qPrintable(QString::number(tick)));
        }
    }

    // A theme change goes over 200 ms from the colours on screen to the new ones, through
    // colours in between, and ends exactly on the new theme; the start-up theme does not animate.
    void themeChangesAnimate() {
        ThemeNotifier notifier;
        ThemeAnimator animator(notifier);
        const OrreryColors dark = notifier.value().themeData().colors;
        QVERIFY(!animator.running());
        QCOMPARE(QApplication::palette().color(QPalette::Window), dark.background);

        QList<QColor> seen;
        // Records the window colour after each animation step. The list later proves that the
        // change passed through colours between the two themes.
        connect(&animator, &ThemeAnimator::frameApplied, this,
                [&] { seen << QApplication::palette().color(QPalette::Window); });
        QElapsedTimer clock;
        // Started before the change, so the measured time includes the whole animation. The ten
        // milliseconds taken off below allow for timer rounding.
        clock.start();
        notifier.setVariant(ThemeVariant::light);
        // The notifier already holds the new theme at this point, while the application palette
        // still shows the old one. The animator closes that gap step by step.
        const OrreryColors light = notifier.value().themeData().colors;
        QVERIFY(animator.running());
        // Nothing jumps at the change itself.
        QCOMPARE(QApplication::palette().color(QPalette::Window), dark.background);
        QTRY_VERIFY_WITH_TIMEOUT(!animator.running(), 5000);
        QVERIFY2(clock.elapsed() >= ThemeAnimator::durationMs - 10,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(QApplication::palette().color(QPalette::Window), light.background);
        QCOMPARE(animator.applied().accent, light.accent);
        QVERIFY(qApp->styleSheet().contains(light.surface.name()));
        // One colour that equals neither end is enough. The number of frames depends on how busy
        // the machine is, so it is reported but not checked.
        const bool between = std::any_of(seen.begin(), seen.end(), [&](const QColor& c) {
            return c != dark.background && c != light.background;
        });
        QVERIFY2(between, qPrintable(QStringLiteral("%1 frames").arg(seen.size())));

        // A change while one runs continues from the colours on screen.
        notifier.setVariant(ThemeVariant::dark);
        // Waits until the colour has left the light theme, so that the next change really meets
        // different colours on screen.
        QTRY_VERIFY_WITH_TIMEOUT(animator.applied().background != light.background, 5000);
        const QColor midway = animator.applied().background;
        notifier.setFamily(QStringLiteral("nord"));
        // No events are handled between reading midway and this line, so the palette must still be
        // exactly that colour. A restart from either end of the previous change would show here as
        // a jump.
        QCOMPARE(QApplication::palette().color(QPalette::Window), midway);
        QTRY_VERIFY_WITH_TIMEOUT(!animator.running(), 5000);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 themeById("nord")->dark.background);
    }

    void contrastRatioOfKnownPairs() {
        // White has luminance 1 and black 0, so the ratio is (1 + 0.05) / (0 + 0.05) = 21.
        // Multiplying by 100 and rounding compares two decimals without floating-point trouble.
        QCOMPARE(qRound(contrastRatio(Qt::black, Qt::white) * 100), 2100);
        QCOMPARE(contrastRatio(Qt::white, Qt::white), 1.0);
        // #767676 on white is the classic 4.54:1.
        QCOMPARE(qRound(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) * 100), 454);
    }

    void lookupIsExact() {
        // Compares addresses: the lookup returns the table's own entry and not a copy. An unknown
        // name gives a null pointer, so callers with a free-form id must test the result.
        QVERIFY(themeById("nord") == &themeFamilies()[12]);
        QVERIFY(themeById("Nord") == nullptr);
        QVERIFY(themeById("") == nullptr);
    }

    void unknownFamilyDrawsWithCyberpunk() {
        ThemeState state;
        // An id that is not in the table can be stored, for example from old preferences. The
        // fallback happens when family() resolves it, and themeData() goes the same way.
        state.familyId = "no-such-theme";
        QCOMPARE(state.family().id, QStringLiteral("cyberpunk"));
        QCOMPARE(state.themeData().colors.accent, QColor(0xFF2BD3));
    }

    void highContrastOfHighContrastFamily() {
        const AppTheme theme =
            buildOrreryTheme(*themeById("high-contrast"), ThemeVariant::highContrast, false);
        QCOMPARE(theme.colors.background, QColor(Qt::black));
        QCOMPARE(theme.colors.text, QColor(Qt::white));
        QCOMPARE(theme.colors.accent, QColor(Qt::yellow));
        QVERIFY(theme.dark);
        // The yellow accent is bright, so the text placed on it has to be black.
        QCOMPARE(theme.onPrimary, QColor(Qt::black));
    }

    void fontFamilies() {
        const ThemeFamily& hacker = *themeById("hacker-terminal");
        const QString mono =
            "'JetBrains Mono','IBM Plex Mono',ui-monospace,Menlo,Consolas,monospace";
        QCOMPARE(buildOrreryTheme(hacker, ThemeVariant::light, false).fontFamily, mono);
        // The reading font wins over the family's own monospace list. An empty name, as for "nord"
        // below, means the family asks for no particular font.
        QCOMPARE(buildOrreryTheme(hacker, ThemeVariant::dark, true).fontFamily,
                 QString(kReadingFontFamily));
        QVERIFY(
            buildOrreryTheme(*themeById("nord"), ThemeVariant::dark, false).fontFamily.isEmpty());
    }

    void lerpHalfwayBetweenBlackAndWhiteIsMidGrey() {
        OrreryColors black{Qt::black, Qt::black, Qt::black, Qt::black, Qt::black,
                           Qt::black, Qt::black, Qt::black, Qt::black, {}};
        OrreryColors white{Qt::white, Qt::white, Qt::white, Qt::white, Qt::white,
                           Qt::white, Qt::white, Qt::white, Qt::white, {}};
        // Each channel goes from 0 to 255, so halfway is 127.5, which has to round up to 128. At
        // 0.0 the start colour must come back exactly.
        const OrreryColors mid = lerpColors(black, white, 0.5);
        for (const QColor& c : {mid.background, mid.text, mid.surface, mid.textMuted, mid.accent,
                                mid.border, mid.success, mid.warning, mid.error}) {
            QCOMPARE(c, QColor(128, 128, 128));
        }
        QCOMPARE(lerpColors(black, white, 0.0).text, QColor(Qt::black));
    }

    void notifierChangesOneFieldAndTellsWatchers() {
        ThemeNotifier notifier;
        QVERIFY(notifier.value() == ThemeState{});
        QSignalSpy spy(&notifier, &ThemeNotifier::changed);
        notifier.setVariant(ThemeVariant::light);
        notifier.setFamily("nord");
        notifier.setUiScale(1.5);
        notifier.setDyslexiaFont(true);
        // Four setters with four new values give one signal each. The repeated family further down
        // must not add a fifth, so watchers do not rebuild the theme for nothing.
        QCOMPARE(spy.count(), 4);
        QCOMPARE(notifier.value().familyId, QStringLiteral("nord"));
        QVERIFY(notifier.value().variant == ThemeVariant::light);
        QCOMPARE(notifier.value().uiScale, 1.5);
        QVERIFY(notifier.value().dyslexiaFont);
        notifier.setFamily("nord");  // no change, no signal
        QCOMPARE(spy.count(), 4);
    }

    void choiceSurvivesInThePreferencesStore() {
        QTemporaryDir dir;
        const QString file = dir.filePath("prefs.ini");
        {
            // The inner block ends the life of this QSettings, whose destructor writes the file
            // out. The second one then reads from disk. An explicit INI path keeps the user's real
            // preferences untouched.
            QSettings settings(file, QSettings::IniFormat);
            ThemeNotifier notifier;
            notifier.setFamily("dracula");
            notifier.setVariant(ThemeVariant::highContrast);
            notifier.setUiScale(1.25);
            notifier.saveTo(settings);
        }
        QSettings settings(file, QSettings::IniFormat);
        ThemeNotifier loaded;
        loaded.loadFrom(settings);
        QCOMPARE(loaded.value().familyId, QStringLiteral("dracula"));
        QVERIFY(loaded.value().variant == ThemeVariant::highContrast);
        QCOMPARE(loaded.value().uiScale, 1.25);
        // The font switch was never set before saving, so it has to come back as off.
        QVERIFY(!loaded.value().dyslexiaFont);
    }

    void typographyScales() {
        QVERIFY(typographySheet(1.0).contains("QWidget { font-size: 14px; }"));
        // The base size of 14 px is multiplied by the scale: 14 × 2.0 = 28.
        QVERIFY(typographySheet(2.0).contains("QWidget { font-size: 28px; }"));
        // Icons keep their size whatever the scale.
        QVERIFY(typographySheet(2.0).contains("font-size: 64px"));
    }
};

// The generated meta-object code is included below because the class with Q_OBJECT lives in this
// .cpp file. Without it the slots could not be found and the program would not link.
QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
