// SPDX-License-Identifier: GPL-3.0-or-later
#include "uChartAdapter.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>
#include <algorithm>

#include "uSummary.h"

// Builds the whole chart for `view`. The series and both axes are given `m_chart` as their QObject
// parent, and the chart is handed to the view with setChart.
TChartAdapter::TChartAdapter(QChartView* view, const QString& seriesName, QLabel* maxLabel,
                             bool isCount, int legendPercent)
    : m_view(view), m_maxLabel(maxLabel), m_isCount(isCount), m_legendPercent(legendPercent) {
    m_chart = new QChart();
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_chart->legend()->hide();
    m_chart->setMargins(QMargins(0, 10, 0, 3));
    m_chart->layout()->setContentsMargins(0, 0, 0, 0);
    m_chart->setBackgroundRoundness(0);
    m_series = new QLineSeries(m_chart);
    m_series->setObjectName(seriesName);
    m_series->setUseOpenGL(false);
    m_chart->addSeries(m_series);
    m_axisX = new QValueAxis(m_chart);
    m_axisY = new QValueAxis(m_chart);
    for (QValueAxis* axis : {m_axisX, m_axisY}) {
        axis->setLabelsVisible(false);
        axis->setGridLineVisible(false);
        axis->setMinorGridLineVisible(false);
        // Two ticks give only the ends of each axis, since there is no grid and labels are hidden
        // by default.
        axis->setTickCount(2);
    }
    // `m_xMax` starts at 30.0, so the bottom axis reads 0 .. 30 until SetXMaximum is called.
    m_axisX->setRange(0.0, m_xMax);
    // This matches the initial `m_top` of 1.0, so SetAxisMaximum calls setRange only once
    // AxisScale gives a different top.
    m_axisY->setRange(0.0, 1.0);
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    m_series->attachAxis(m_axisX);
    m_series->attachAxis(m_axisY);
    view->setChart(m_chart);
    view->setRenderHint(QPainter::Antialiasing, false);
    view->setRubberBand(QChartView::NoRubberBand);
    view->setFrameShape(QFrame::StyledPanel);
    view->setFrameShadow(QFrame::Sunken);

    // The maximum label becomes an overlay on the view, at its top left. It lets mouse events
    // through to the chart.
    if (m_maxLabel != nullptr) {
        m_maxLabel->setParent(view);
        m_maxLabel->move(8, 1);
        m_maxLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_maxLabel->setTextFormat(Qt::PlainText);
        m_maxLabel->show();
        m_maxLabel->raise();
    }
    // The legend is a child of the view and is positioned by PlaceLegend, not by the chart's
    // layout.
    m_legend = new QLabel(view);
    m_legend->setObjectName(seriesName + QStringLiteral("Legend"));
    m_legend->setTextFormat(Qt::PlainText);
    m_legend->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Opaque, on the plot's own background, with a little room around the
    // text: a trace passes behind the legend, never through its text.
    m_legend->setAutoFillBackground(true);
    m_legend->setContentsMargins(3, 0, 3, 0);
    m_legend->show();
}

// The pen and the legend's text share one colour. The legend's background copies the chart's
// background when that is a solid brush and falls back to white for any other brush style, so the
// opaque legend blends into the plot.
void TChartAdapter::SetColor(const QColor& color, int width) {
    QPen pen(color);
    pen.setWidth(width);
    m_series->setPen(pen);
    QPalette palette = m_legend->palette();
    palette.setColor(QPalette::WindowText, color);
    const QBrush& plot = m_chart->backgroundBrush();
    palette.setColor(QPalette::Window,
                     plot.style() == Qt::SolidPattern ? plot.color() : QColor(Qt::white));
    m_legend->setPalette(palette);
}

// The title is kept twice: as the series name, which Title() reads back, and as the legend text,
// which LegendText() reads. The legend is resized before it is placed.
void TChartAdapter::SetTitle(const QString& title) {
    m_series->setName(title);
    m_legend->setText(title);
    m_legend->adjustSize();
    PlaceLegend();
}

QString TChartAdapter::Title() const {
    return m_series->name();
}

QString TChartAdapter::LegendText() const {
    return m_legend->text();
}

// A zero or negative span becomes 1.0, so the axis never collapses to 0 .. 0 or turns around. For
// example, SetXMaximum(0) gives a range of 0 .. 1.
void TChartAdapter::SetXMaximum(double seconds) {
    m_xMax = seconds > 0.0 ? seconds : 1.0;
    m_axisX->setRange(0.0, m_xMax);
}

// The label format is set whether or not the labels are shown.
void TChartAdapter::SetXLabelsVisible(bool visible) {
    m_axisX->setLabelsVisible(visible);
    // Shown only over a stored log, whose axis runs in minutes.
    m_axisX->setLabelFormat(QStringLiteral("%.3g min"));
}

// The range is reset only when AxisScale's top changes, so a steady maximum costs no rescale per
// tick. With `lowerBound`, an empty label turns into the prefix followed by "0". The label is
// updated and resized only when its text differs.
void TChartAdapter::SetAxisMaximum(double maximum, bool lowerBound) {
    const TAxisScale scale = AxisScale(maximum, m_isCount);
    if (scale.Top != m_top) {
        m_top = scale.Top;
        m_axisY->setRange(0.0, m_top);
    }
    if (m_maxLabel != nullptr) {
        QString text = QString::fromStdString(scale.Label).trimmed();
        if (lowerBound)
            text = QString::fromUtf8(kLowerBoundPrefix) +
                   (text.isEmpty() ? QStringLiteral("0") : text);
        if (m_maxLabel->text() != text) {
            m_maxLabel->setText(text);
            m_maxLabel->adjustSize();
        }
    }
}

// Decimation: `step` is the ceiling of points/limit. For example, a width of 400 gives limit 800;
// 2000 points then give step (2000+799)/800 = 3, so about 667 points per series. If the view is
// gone, width 1 keeps at most 2 points.
void TChartAdapter::UpdateAll(TChartAdapter& output, TChartAdapter& input, TChartAdapter& lost,
                              const std::deque<TSample>& points, std::uint32_t origin) {
    // About two points per pixel of plot width; above that, each bucket keeps
    // its highest value of each series, so a short peak still shows.
    const int width = output.m_view ? std::max(1, output.m_view->width()) : 1;
    const std::size_t limit = static_cast<std::size_t>(width) * 2;
    const std::size_t step = points.size() <= limit ? 1 : (points.size() + limit - 1) / limit;
    for (TChartAdapter* a : {&output, &input, &lost}) {
        a->m_buffer.clear();
        // The "+1" makes room for the last, shorter bucket.
        a->m_buffer.reserve(static_cast<qsizetype>(points.size() / step + 1));
    }
    auto it = points.begin();
    while (it != points.end()) {
        // Each bucket takes the time of its first sample. The unsigned 32-bit subtraction survives
        // a wrapped millisecond counter: X=500 with origin=4294967000 gives 796, that is 0.796 s.
        const double x = static_cast<std::uint32_t>(it->X - origin) * 0.001;
        std::uint32_t out = 0;
        std::uint32_t in = 0;
        std::uint32_t lo = 0;
        // The inner loop advances `it` itself and stops at the end, so the final bucket may hold
        // fewer than `step` samples.
        for (std::size_t i = 0; i < step && it != points.end(); ++i, ++it) {
            out = std::max(out, it->Output);
            in = std::max(in, it->Input);
            lo = std::max(lo, it->Lost);
        }
        output.m_buffer.append(QPointF(x, out));
        input.m_buffer.append(QPointF(x, in));
        lost.m_buffer.append(QPointF(x, lo));
    }
    // One replace() per series rather than one append per point.
    for (TChartAdapter* a : {&output, &input, &lost})
        a->m_series->replace(a->m_buffer);
}

// Clearing also sets the left axis and the maximum label back to the scale AxisScale gives for
// zero.
void TChartAdapter::Clear() {
    m_series->clear();
    SetAxisMaximum(0.0);
}

// Returns early once the view has been destroyed; `m_view` is a QPointer.
void TChartAdapter::PlaceLegend() {
    if (!m_view)
        return;
    // A translation sets the legend's text directly: size it to that text.
    m_legend->adjustSize();
    const int height = m_view->height();
    // The legend is centred on its percentage of the height, then clamped inside the view. For
    // example, height 200, 55 % and a legend 20 px high give y = 110 − 10 = 100, within 0 .. 180.
    // It is kept 6 px from the right edge, and x is never negative.
    int y = height * m_legendPercent / 100 - m_legend->height() / 2;
    y = std::clamp(y, 0, std::max(0, height - m_legend->height()));
    m_legend->move(std::max(0, m_view->width() - m_legend->width() - 6), y);
    m_legend->raise();
}

// Counts the points after decimation, not the samples.
qsizetype TChartAdapter::PointCount() const {
    return m_series->count();
}
