// The floor of the start-up figures: a bare Qt window with the test window's four controls at the
// same places, in the same font, and nothing else.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle("Тест");
  window.setGeometry(148, 204, 1039, 471);
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  window.setFont(font);
  QLabel question("ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ", &window);
  question.move(120, 136);
  QLabel answers(&window);
  answers.move(16, 160);
  QLineEdit answer(&window);
  answer.setGeometry(24, 208, 89, 21);
  QPushButton next("ДАЛЕЕ", &window);
  next.setGeometry(104, 296, 201, 65);
  window.show();
  return application.exec();
}
