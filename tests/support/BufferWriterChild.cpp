// A process that fills a durable forwarding buffer in bursts, one burst per pass of the
// event loop as the engine's drain does, and reports each line count once it is on disk.
// The durability test kills it in the middle of its work.
#include "engine/Buffer.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvo_buffer_writer FILE\n");
        return 2;
    }
    tarvo::engine::TBuffer buffer;
    buffer.SetFile(QString::fromLocal8Bit(argv[1]));
    int next = 0;
    QTimer burst;
    QObject::connect(&burst, &QTimer::timeout, [&] {
        for (int i = 0; i < 20 && next < 1000; ++i, ++next)
            buffer.Add(QStringLiteral("5011 18%1E13001001").arg(next, 4, 16, QLatin1Char('0')).toUpper().toStdString() +
                       '\x14');
        QString error;
        if (!buffer.Sync(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            std::exit(1);
        }
        std::printf("persisted %d\n", next);
        std::fflush(stdout);
    });
    burst.start(0);
    return app.exec();
}
