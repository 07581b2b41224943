// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/RunScrollBar.h"

#include <QPaintEvent>
#include <QRegion>
#include <QStyle>
#include <QStyleOptionSlider>

void RunScrollBar::sliderChange(SliderChange change) {
    const bool mayNotShow = change == SliderRangeChange || change == SliderStepsChange;
    if (mayNotShow && painted_ && *painted_ == look())
        return;
    QScrollBar::sliderChange(change);
}

void RunScrollBar::paintEvent(QPaintEvent* event) {
    QScrollBar::paintEvent(event);
    // A partial repaint (another widget's update over the bar's edge) leaves the rest as it was.
    if (QRegion(rect()).subtracted(event->region()).isEmpty())
        painted_ = look();
}

RunScrollBar::Look RunScrollBar::look() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        option.sliderValue == option.minimum, option.sliderValue == option.maximum};
}
