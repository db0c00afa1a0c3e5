/*
 * Data-driven checks of KSTLanguage. canonicalIdentifier must turn three-letter codes into
 * two-letter ones, including bibliographic codes such as ger and fre, and turn retired two-letter
 * codes into their current forms. It must also ignore letter case, put a hyphen before a region,
 * and keep und and the empty tag unchanged. isoCodesAndNames checks whether an identifier's
 * language part is an ISO code and what its English display name is.
 */
#include <QTest>

#include "media/KSTLanguage.h"

class TestLanguage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void canonicalIdentifier_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("expected");
        QTest::newRow("eng") << "eng"
                             << "en";
        QTest::newRow("deu") << "deu"
                             << "de";
        QTest::newRow("ger") << "ger"
                             << "de";
        QTest::newRow("fre") << "fre"
                             << "fr";
        QTest::newRow("chi") << "chi"
                             << "zh";
        QTest::newRow("gre") << "gre"
                             << "el";
        QTest::newRow("baq") << "baq"
                             << "eu";
        QTest::newRow("dut") << "dut"
                             << "nl";
        QTest::newRow("cze") << "cze"
                             << "cs";
        // Retired two-letter codes map to their current replacements.
        QTest::newRow("iw") << "iw"
                            << "he";
        QTest::newRow("in") << "in"
                            << "id";
        QTest::newRow("ji") << "ji"
                            << "yi";
        // Upper-case input comes out lower case.
        QTest::newRow("upper case") << "ENG"
                                    << "en";
        // An underscore before the region becomes a hyphen, and a tag that already has one is left
        // as it is.
        QTest::newRow("pt_BR") << "pt_BR"
                               << "pt-BR";
        QTest::newRow("pt-BR") << "pt-BR"
                               << "pt-BR";
        // The bibliographic code and the region separator are converted in the same call.
        QTest::newRow("B code with region") << "ger_AT"
                                            << "de-AT";
        QTest::newRow("und") << "und"
                             << "und";
        QTest::newRow("UND") << "UND"
                             << "und";
        QTest::newRow("empty") << ""
                               << "";
    }
    void canonicalIdentifier()
    {
        QFETCH(QString, tag);
        QFETCH(QString, expected);
        QCOMPARE(KSTLanguage::canonicalIdentifier(tag), expected);
    }

    void isoCodesAndNames_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("iso");
        QTest::addColumn<QString>("englishName");
        QTest::newRow("en") << "en" << true << "English";
        // The English name covers only the language, without the region.
        QTest::newRow("pt-BR") << "pt-BR" << true << "Portuguese";
        // An unknown code is not ISO and has an empty name, the same as the empty identifier.
        QTest::newRow("xx") << "xx" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }
    void isoCodesAndNames()
    {
        QFETCH(QString, identifier);
        QFETCH(bool, iso);
        QFETCH(QString, englishName);
        // The ISO check receives only the language part of the identifier, so pt-BR is judged
        // without its region.
        QCOMPARE(KSTLanguage::isISOLanguageCode(KSTLanguage::languageComponent(identifier)), iso);
        QCOMPARE(KSTLanguage::displayName(identifier, QStringLiteral("en")), englishName);
    }
};

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
