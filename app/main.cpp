#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel placeholder("Pranvik");
    placeholder.show();
    return app.exec();
}
