// SPDX-License-Identifier: GPL-3.0-or-later
// The radio group with an item index.
#pragma once

#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

#include <vector>

namespace kvel {

// Radio buttons in a framed box; itemIndex is -1 for none. picked fires only on the user's
// pick, with itemIndex already set; setting itemIndex from code does not fire it.
class RadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    explicit RadioGroup(QWidget* parent = nullptr);
    void setItems(const QStringList& items);
    int count() const { return static_cast<int>(m_buttons.size()); }
    QRadioButton* item(int i) const { return m_buttons.at(static_cast<std::size_t>(i)); }
    int itemIndex() const;
    void setItemIndex(int index);
  signals:
    void picked();

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    void layoutItems();
    std::vector<QRadioButton*> m_buttons;
};

} // namespace kvel
