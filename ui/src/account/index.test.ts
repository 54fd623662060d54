import { expect, it } from "vitest";
import * as account from "./index";

it("offers the names the rest of the interface is built against, and no more", () => {
  expect(Object.keys(account).sort()).toEqual(
    [
      "loadToken",
      "getToken",
      "hasToken",
      "setToken",
      "subscribeToken",
      "connectAccount",
      "isValidTokenShape",
      "parseDeepLinkToken",
      "handleDeepLink",
      "listenForDeepLinks",
      "UpdateBanner",
      "AccountStatusRow",
    ].sort(),
  );
});
