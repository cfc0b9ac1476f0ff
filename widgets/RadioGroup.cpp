// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/RadioGroup.h"

#include <algorithm>

namespace kvel {

// Shows one radio button per item, stacked in rows. The selection is not stored: itemIndex reads
// it from the buttons' checked states.
RadioGroup::RadioGroup(QWidget* parent) : QGroupBox(parent) {}

void RadioGroup::setItems(const QStringList& items) {
    for (auto* b : m_buttons)
        delete b;
    m_buttons.clear();
    for (const QString& text : items) {
        auto* b = new QRadioButton(text, this);
        b->setAccessibleName(text);
        b->setAutoExclusive(true);
        // setChecked does not emit clicked, so setItemIndex stays silent here.
        connect(b, &QRadioButton::clicked, this, [this] { emit picked(); });
        m_buttons.push_back(b);
    }
    layoutItems();
}

int RadioGroup::itemIndex() const {
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        if (m_buttons[i]->isChecked()) return static_cast<int>(i);
    return -1;
}

void RadioGroup::setItemIndex(int index) {
    // An index out of range clears the selection just as -1 does; with 3 items, 3 is already out.
    if (index >= 0 && index < count()) {
        m_buttons[static_cast<std::size_t>(index)]->setChecked(true);
        return;
    }
    // No item: auto-exclusive buttons cannot all be cleared while exclusive.
    for (auto* b : m_buttons) {
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    }
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    layoutItems();
}

void RadioGroup::layoutItems() {
    // Also guards the division by rows below.
    if (m_buttons.empty()) return;
    // The items share the space below the caption evenly, one row each.
    const int top = fontMetrics().height();
    const int rows = count();
    // A height of 100 with a caption of 16 and 4 items gives (100 - 16 - 4) / 4 = 20 pixels a row;
    // a box too low still gives 1.
    const int rowHeight = std::max(1, (height() - top - 4) / rows);
    for (int i = 0; i < rows; ++i)
        m_buttons[static_cast<std::size_t>(i)]->setGeometry(8, top + i * rowHeight, width() - 12,
                                                            rowHeight);
}

} // namespace kvel
