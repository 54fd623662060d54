// The frame joined with the account module and the screens: what the program's page boots.
import { getToken, listenForDeepLinks, loadToken } from "../account";
import type { PageDeps } from "./boot";

export const programDeps: PageDeps = {
  loadToken,
  getToken,
  listenForDeepLinks,
  loadMainView: () => import("./mainView").then((m) => m.mainViewParts),
};
