#pragma once

class KSTUserDefaults;

// What a Chromecast session reads of the settings, once, when it is made. A value type.
struct KSTChromecastSessionSettings
{
    // `KSTServeChromecastAAC`: offer the receiver AAC audio; otherwise MP3, announced in the mp4a.40 family.
    bool serveAAC = false;

    static KSTChromecastSessionSettings fromDefaults(const KSTUserDefaults &defaults);
};
