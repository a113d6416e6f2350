// Entry point of Tesmar.exe.
#include "tesmar_app.h"

// The one application object, constructed during static initialisation.
CTesmarApp theApp;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return tesmar::ui::Application::Current()->Run();
}
