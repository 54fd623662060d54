export { loadToken, getToken, hasToken, setToken, subscribeToken } from "./token";
export { connectAccount } from "./signIn";
export { isValidTokenShape, parseDeepLinkToken, handleDeepLink, listenForDeepLinks } from "./deepLink";
export { UpdateBanner } from "./UpdateBanner";
export { AccountStatusRow } from "./AccountStatusRow";
