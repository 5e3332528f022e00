// SPDX-License-Identifier: GPL-3.0-or-later
#include "zzWatchD.h"

#include <cstddef>

#include <malloc.h>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QTimer>

#include "ui_zzWatchD.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces an address or thread sanitizer build through these macros, Clang only through
// __has_feature, checked next; either way Count() then asks the sanitizer's allocator instead of
// mallinfo2().
#define RV_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RV_SANITIZED_ALLOCATOR 1
#endif
#endif
#ifndef RV_SANITIZED_ALLOCATOR
// Defined as 0 otherwise, so that the #if tests below always see a value.
#define RV_SANITIZED_ALLOCATOR 0
#endif
#if RV_SANITIZED_ALLOCATOR
// From the sanitizer's run-time (declared here: GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// A QPointer turns null when the window is deleted (WA_DeleteOnClose), which is how DlgWatchShow
// knows to build a new one after a close.
QPointer<TfmWatchD> DlgWatch;

namespace {

constexpr int kRefreshMs = 500;

QString Number(std::int64_t value) {
    return QString::number(value);
}

} // namespace

// A Counter that is set wins over both allocator counts, so the figures can be driven with chosen
// numbers.
std::int64_t TfmWatchD::Count() {
    if (Counter)
        return Counter();
#if RV_SANITIZED_ALLOCATOR
    // The sanitizer's allocator serves every allocation; glibc's arenas see
    // none of them.
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    // Bytes in use in the arenas plus the blocks glibc serves by mmap (every
    // allocation above the mmap threshold, 128 KiB and more): together all
    // that was handed out and not taken back.
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
}

TfmWatchD::TfmWatchD(QWidget* owner) : TzfmForm(owner), m_ui(new Ui::TfmWatchD) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    // Closing deletes the window; its baselines A and B are therefore taken afresh by FormCreate
    // the next time it is made.
    setAttribute(Qt::WA_DeleteOnClose);
    // A developer's window beside the main one: it never keeps the program
    // running once the main window is closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The timer only runs between showEvent and a close or a hide that is not a minimize; at 500
    // ms the labels lag the allocator by at most half a second.
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("tiWatch"));
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, Guarded(this, &TfmWatchD::Refresh));
    // Changing a window flag on a shown widget hides it (Qt re-creates the native window), so the
    // window is shown again only if it was visible before the toggle.
    connect(m_ui->cbTop, &QCheckBox::toggled, this, Guarded([this] {
                const bool wasVisible = isVisible();
                setWindowFlag(Qt::WindowStaysOnTopHint, m_ui->cbTop->isChecked());
                if (wasVisible)
                    show();
            }));
    // The clicks on these two labels reach eventFilter, which resets the matching baseline.
    m_ui->laMemUse0->installEventFilter(this);
    m_ui->laMemUse1->installEventFilter(this);
}

TfmWatchD::~TfmWatchD() {
    delete m_ui;
}

void TfmWatchD::FormCreate() {
    TzfmForm::FormCreate();
    // Last at 0 makes the first Refresh draw unless the count happens to be exactly 0.
    m_figures.Last = 0;
    m_figures.BaselineA = 36;
    // Baseline B starts at the count when the window is made, so label 1 shows the growth since
    // then.
    m_figures.BaselineB = Count();
}

void TfmWatchD::Refresh() {
    const std::int64_t count = Count();
    // An unchanged count leaves all three labels and the title as they are. With count 1000,
    // baseline A 36, B 900 and start 0, the labels read 964, 100 and 1000.
    if (!m_figures.Take(count))
        return;
    m_ui->laMemUse0->setText(Number(count - m_figures.BaselineA));
    m_ui->laMemUse1->setText(Number(count - m_figures.BaselineB));
    m_ui->laMemUseG->setText(Number(count - StartBaseline));
    // While minimized the title carries label 0's figure; resizeEvent and changeEvent put the menu
    // item's text back once the window is restored.
    if (isMinimized())
        setWindowTitle(Number(count - m_figures.BaselineA));
}

void TfmWatchD::ResetBaselineA() {
    m_figures.BaselineA = Count();
    // No count is negative, so -1 forces the next Refresh to redraw the labels even if the count
    // has not moved.
    m_figures.Last = -1;
}

void TfmWatchD::ResetBaselineB() {
    m_figures.BaselineB = Count();
    m_figures.Last = -1;
}

QString TfmWatchD::Text0() const {
    return m_ui->laMemUse0->text();
}
QString TfmWatchD::Text1() const {
    return m_ui->laMemUse1->text();
}
QString TfmWatchD::TextG() const {
    return m_ui->laMemUseG->text();
}

bool TfmWatchD::eventFilter(QObject* watched, QEvent* event) {
    // Release rather than press resets the baseline; the event still goes on to the base class, so
    // the label handles it as usual.
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == m_ui->laMemUse0)
            ResetBaselineA();
        else if (watched == m_ui->laMemUse1)
            ResetBaselineB();
    }
    return TzfmForm::eventFilter(watched, event);
}

void TfmWatchD::showEvent(QShowEvent* event) {
    TzfmForm::showEvent(event);
    m_timer->start();
}

void TfmWatchD::hideEvent(QHideEvent* event) {
    TzfmForm::hideEvent(event);
    // Minimizing also sends a hide event; the timer keeps running then so the minimized title
    // stays current.
    if (!isMinimized())
        m_timer->stop();
}

void TfmWatchD::resizeEvent(QResizeEvent* event) {
    TzfmForm::resizeEvent(event);
    if (!isMinimized() && m_menuItem != nullptr)
        setWindowTitle(m_menuItem->text());
}

void TfmWatchD::changeEvent(QEvent* event) {
    TzfmForm::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !isMinimized() && m_menuItem != nullptr)
        setWindowTitle(m_menuItem->text());
}

void TfmWatchD::closeEvent(QCloseEvent* event) {
    // The menu item is unchecked so that choosing it again shows the window instead of hiding it.
    m_timer->stop();
    if (m_menuItem != nullptr)
        m_menuItem->setChecked(false);
    TzfmForm::closeEvent(event);
}

void DlgWatchShow(QAction* menuItem) {
    if (DlgWatch == nullptr)
        DlgWatch = TzfmForm::Create<TfmWatchD>(nullptr);
    DlgWatch->SetMenuItem(menuItem);
    // Without a menu item the window is always shown.
    const bool show = menuItem == nullptr || menuItem->isChecked();
    if (show) {
        if (menuItem != nullptr)
            DlgWatch->setWindowTitle(menuItem->text());
        DlgWatch->show();
        DlgWatch->raise();
    } else {
        DlgWatch->hide();
    }
}

void MemPreStart() {
    // Until this runs StartBaseline is 0 and label G shows the whole count.
    TfmWatchD::StartBaseline = TfmWatchD::Count();
}
