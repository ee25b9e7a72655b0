// Included first by every header of a plug-in's native side (the
// plugins/<name>/platform/ folders). App and the channel clients are built
// with TAMSIK_APP_SIDE: they reach a plug-in through its channel only, so a
// native header that finds its way into one of them, directly or through
// another header, stops the build here.
//
// No include guard on purpose: every native header checks anew.

#ifdef TAMSIK_APP_SIDE
#error "native plug-in header included on the app side: use the plug-in's channel client (plugins/<name>/*.h)"
#endif
