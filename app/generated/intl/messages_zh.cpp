/*
 * Builds the Chinese table once from a static array of key and UTF-8 text pairs, plus two numeric
 * message functions. The array lists the same 66 plain keys as the English X-macro lists, in
 * alphabetical order, and each entry becomes a function that ignores its arguments.
 * httpsHandshakeTs and reviewMsg go through m0 and m1, which splice the number into Chinese text.
 * intl reaches the table through the instance from messages() and its messages() override.
 */
#include "messages_zh.h"

namespace messages_zh {

// The millisecond value arrives as a QVariant and is printed with toString, so 120 appears as 120
// and an absent argument as nothing.
QString MessageLookup::m0(const QVariant &milliseconds) {
  return QStringLiteral("HTTPS 握手延时 ") + milliseconds.toString() + QStringLiteral(" ms");
}

QString MessageLookup::m1(const QVariant &minutes) {
  return QStringLiteral("VPN 已稳定运行 ") + minutes.toString() + QStringLiteral(" 分钟.\n要立刻去评论吗?");
}

QHash<QString, intl::MessageFunction> MessageLookup::_notInlinedMessages() {
  // Plain char pointers keep the array constexpr. The keys are ASCII and the texts are UTF-8,
  // which decides the two conversions below.
  static constexpr struct {
    const char *key;
    const char *text;
  } kTexts[] = {
      {"agree", "同意"},
      {"allowAppSendNotification", "允许app发送通知"},
      {"appWillUseIdfa", "应用程序如何使用idfa"},
      {"bypassChina", "智能路由"},
      {"cancel", "取消"},
      {"checkEmailAddress", "检查邮箱地址"},
      {"confirmation", "确认"},
      {"connect", "连接"},
      {"connected", "已连接"},
      {"contactUs", "联系我们"},
      {"copyDownloadUrl2Clipboard", "已复制下载链接到剪贴板"},
      {"copyTerminalCommand", "拷贝终端代理命令"},
      {"creatingAccount", "创建账号中"},
      {"disconnect", "未连接"},
      {"emailAddress", "邮箱地址"},
      {"emailBody", "遇到的问题\n\n期望的结果\n\n手机型号和系统版本\n\n网络运营商"},
      {"emailSubject", "Quellory帮助中心"},
      {"existingAccount", "已有账号"},
      {"exit", "退出"},
      {"forgotPassword", "忘记密码?"},
      {"goPremium", "升级为高级版"},
      {"idfaDesc", "该应用程序需要在其他应用程序和网站之间跟踪您的权限。\n该标识符将用于向您投放个性化广告。"},
      {"keepAlwaysOff", "关闭保持连接"},
      {"keepAlwaysOn", "开启保持连接"},
      {"keepConnection", "保持连接"},
      {"location", "选择地区"},
      {"logging", "正在登陆中"},
      {"login", "登陆"},
      {"loginFailed", "登陆失败"},
      {"loginFirst", "请先登陆"},
      {"loginOrRegister", "登陆/注册"},
      {"loginSuccess", "登陆成功"},
      {"logout", "登出"},
      {"mainTitle", "Tamsik"},
      {"message", "消息"},
      {"networkAnalytics", "网络环境检测"},
      {"networkErrorResetVPN", "网络错误，重置VPN以解决问题"},
      {"newAccount", "新账号"},
      {"newVersion", "获取到新版本"},
      {"notification", "通知"},
      {"ok", "确定"},
      {"password", "密码"},
      {"passwordIncorrect", "密码不正确"},
      {"paymentSuccessful", "支付成功"},
      {"privacyContent",
       "为保证应用程序稳定运行将会收集以下信息：\n"
       "1.地区和语言信息\n"
       "数据将用于显示当地语言的服务器信息\n"
       "2.手机型号和设备名称\n"
       "数据将用于分析机型分布及错误日志和防止恶意使用该应用\n"
       "3.系统版本号\n"
       "数据将用于分析机型分布及错误日志\n"
       "4.设备uuid\n"
       "用于统计广告归因的成效\n"
       "5.设备idfa\n"
       "该标识符将用于向您投放个性化广告。\n"
       "6.ip地址和地理位置信息\n"
       "根据用户的地理位置和网络情况分配最佳的服务器"},
      {"privacyPolicy", "隐私政策"},
      {"quelloryAllProduct", "Quellory全家桶"},
      {"renewPremium", "高级版续费"},
      {"review", "评论我们"},
      {"route", "路由规则"},
      {"routeAll", "全局代理"},
      {"routeMode", "路由模式"},
      {"share", "分享"},
      {"shareApp2Friends", "分享app给朋友"},
      {"show", "显示"},
      {"signUp", "注册"},
      {"supportPlatform", "全平台支持"},
      {"testingConnection", "测试连接"},
      {"tips", "小技巧"},
      {"update", "更新"},
      {"useVPNOnOtherPlatform", "在更多平台使用"},
      {"virtualLocation", "虚拟位置"},
      {"vpnDisconnect", "VPN连接测试超时"},
      {"vpnReconnect", "是否断开VPN连接，重新连接更快的服务器"},
      {"waitingResponse", "等待响应"},
      {"watchAdAccelerated", "观看视频广告，加速连接"},
  };
  QHash<QString, intl::MessageFunction> table;
  for (const auto &entry : kTexts) {
    // fromUtf8 is needed because the texts hold Chinese characters; converting once here means
    // later calls do not decode the text again.
    const QString text = QString::fromUtf8(entry.text);
    // The lambda captures its QString by value, so each table entry owns its text after the loop
    // variable is gone.
    table.insert(QString::fromLatin1(entry.key), [text](const QVariantList &) { return text; });
  }
  table.insert(QStringLiteral("httpsHandshakeTs"), [](const QVariantList &a) { return m0(a.value(0)); });
  table.insert(QStringLiteral("reviewMsg"), [](const QVariantList &a) { return m1(a.value(0)); });
  return table;
}

const QHash<QString, intl::MessageFunction> &MessageLookup::messages() const {
  // A function-local static is built on the first call, and C++ makes that first initialization
  // happen once even under concurrent calls.
  static const QHash<QString, intl::MessageFunction> table = _notInlinedMessages();
  return table;
}

const MessageLookup &messages() {
  static const MessageLookup instance;
  return instance;
}

}  // namespace messages_zh
