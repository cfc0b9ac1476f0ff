/*
 * Defines the global pointer, null until main sets it, and names the object.
 */
#include "main/Unit2.h"

TDataModule2* DataModule2 = nullptr;

TDataModule2::TDataModule2(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("DataModule2"));
}
