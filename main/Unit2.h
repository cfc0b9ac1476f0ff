// The program's data module: it holds nothing and does nothing, but exists for the whole run.
#pragma once

#include <QObject>

class TDataModule2 : public QObject {
    Q_OBJECT
  public:
    explicit TDataModule2(QObject* parent = nullptr);
};

extern TDataModule2* DataModule2;
