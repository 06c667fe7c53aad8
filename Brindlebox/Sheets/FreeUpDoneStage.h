#pragma once
// The free-up sheet's last stage: what was released, and what stayed on the server and why.
#include "Sheets/FreeUpState.h"

#include <QWidget>

namespace bx {

class SymbolView;
class TextBlock;
namespace test {
class FreeUpSheetProbe;
}

class FreeUpDoneStage : public QWidget {
  Q_OBJECT
public:
  explicit FreeUpDoneStage(QWidget* parent = nullptr);

  void refresh(const FreeUpState& s);
  // The stage has just come in: its shield bounces.
  void arrived();

private:
  friend class test::FreeUpSheetProbe;

  SymbolView* doneShield_ = nullptr;
  TextBlock* doneText_ = nullptr;
  TextBlock* doneKept_ = nullptr;
  TextBlock* doneLeftovers_ = nullptr;
};

}  // namespace bx
