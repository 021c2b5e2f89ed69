// Numbered key families of a section ("Item(1)", "Item(2)", ...): read from the keys the
// section holds, so that a count read from the file costs no more than the section's size.
#pragma once

#include <utility>
#include <vector>

#include <QString>
#include <QStringView>

#include "model/systemobject.h"

// The values of "<stem>(n)" for n from 1 to count that the section holds, in ascending n.
std::vector<std::pair<int, QString>> ReadNumberedValues(const CSystemObject& object, QStringView stem, int count);

// Deletes "<stem>(n)" for n = count + 1, count + 2, ... up to the first one the section lacks.
void DeleteNumberedAbove(CSystemObject& object, QStringView stem, int count);

// "<stem>(n)".
QString NumberedKey(QStringView stem, int n);
