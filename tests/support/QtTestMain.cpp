#include <QCoreApplication>

#include <gtest/gtest.h>

// GoogleTest with a Qt application, for tests whose code runs event loops.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
