#pragma once

class QWidget;

// Puts window centred over owner: left = owner's left + (owner's width - own
// width) / 2, likewise for the top.
void centreOver(QWidget& window, const QWidget& owner);
