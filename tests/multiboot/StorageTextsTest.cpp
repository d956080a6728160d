/*
 * Checks two static parsers in StorageMaintenance that work on raw command output from the
 * receiver. echoedFields splits the echoed device, free KB and use share of a df line. partitionKb
 * looks up a device's size in a /proc/partitions table.
 */
#include "multiboot/StorageMaintenance.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// The device, free KB and use of a df line, however the receiver's echo
// treats "\n".
TEST(StorageTexts, EchoedFieldsOnThreeLinesOrOne)
{
    const QStringList expected = {"/dev/scsi/host0/bus0/target0/lun0/part1", "243221", "3%"};
    // Three forms of the same output: real line feeds, the two characters backslash and n left by
    // an echo that doesn't expand them, and CRLF. Each must give the same three fields with no
    // "\r" left in them.
    for (const QByteArray& text : {QByteArray("/dev/scsi/host0/bus0/target0/lun0/part1\n243221\n3%\n"),
                                   QByteArray("/dev/scsi/host0/bus0/target0/lun0/part1\\n243221\\n3%\n"),
                                   QByteArray("/dev/scsi/host0/bus0/target0/lun0/part1\r\n243221\r\n3%\r\n")}) {
        SCOPED_TRACE(text.toStdString());
        // mid(0, 3) leaves out any empty field after the final line end.
        EXPECT_EQ(StorageMaintenance::echoedFields(text).mid(0, 3), expected);
    }
    // Nothing mounted: an empty line, no device.
    EXPECT_EQ(StorageMaintenance::echoedFields("\\n\\n\n").value(0), "");
}

TEST(StorageTexts, DeviceSizeFromProcPartitions)
{
    // The device path without its "/dev/" prefix is matched against the fourth column, and the
    // third column, #blocks, comes back as KB.
    const QByteArray table =
        "major minor  #blocks  name     rio rmerge rsect ruse wio wmerge wsect wuse running use aveq\n"
        "\n"
        "   3     0   39082680 ide/host0/bus0/target0/lun0/disc 1520 3 12184 2290 0 0 0 0 0 2290 2290\n"
        "   3     1   39082648 ide/host0/bus0/target0/lun0/part1 1499 0 11992 2250 0 0 0 0 0 2250 2250\n"
        "   8     0     250880 scsi/host0/bus0/target0/lun0/disc 12 0 96 10 0 0 0 0 0 10 10\n"
        "  31     1       1792 mtdblock/1 0 0 0 0 0 0 0 0 0 0 0\n";
    struct Case
    {
        const char* device;
        std::optional<qint64> kb;
    } cases[] = {
        {"/dev/ide/host0/bus0/target0/lun0/disc", 39082680},
        {"/dev/ide/host0/bus0/target0/lun0/part1", 39082648},
        {"/dev/scsi/host0/bus0/target0/lun0/disc", 250880},
        {"/dev/ide/host1/bus0/target0/lun0/disc", std::nullopt},
        {"/dev/ide/host0/bus0/target0/lun0/dis", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // Only a whole-name match counts: "lun0/dis" is a prefix of "lun0/disc" and still gives
        // nullopt, as does the unlisted host1.
        EXPECT_EQ(StorageMaintenance::partitionKb(table, c.device), c.kb);
    }
    // An empty table gives nullopt, not an error.
    EXPECT_EQ(StorageMaintenance::partitionKb("", "/dev/ide/host0/bus0/target0/lun0/disc"), std::nullopt);
}

} // namespace
