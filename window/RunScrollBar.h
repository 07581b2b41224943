// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QRect>
#include <QScrollBar>

#include <optional>

// scrollEjeX: a scroll bar that repaints for a change of its range or steps only when the
// change shows. During a run the range grows with every reading and the steps with it, so the
// thumb keeps its size and place for long stretches; repainting the bar for every reading
// anyway was most of the window's CPU under Wine, where a themed scroll bar is dear to draw.
class RunScrollBar : public QScrollBar {
    Q_OBJECT
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What a style draws a scroll bar from, besides its size, palette and pointer: where the
    // thumb lies, and whether each end's arrow can still move the view.
    struct Look {
        QRect thumb;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look&) const = default;
    };
    Look look() const;

    // The look the whole bar was last painted with.
    std::optional<Look> painted_;
};
