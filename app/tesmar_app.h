// The application object of Tesmar.exe.
#pragma once

#include "tesmar/ui/application.h"

// Application object whose InitInstance shows the main dialog, then returns false.
class CTesmarApp : public tesmar::ui::Application {
 public:
  CTesmarApp();
  ~CTesmarApp() override;
  const tesmar::ui::MessageMap* GetMessageMap() const override;
  bool InitInstance() override;
};
