import type { ComponentType } from 'react';
import type { PageConfig } from './config';
import { lazyPart } from './lazyPart';

// The views and overlays that the main shell places. Each arrives with its
// own module; a missing one leaves its place empty.
export interface ShellParts {
  TodayView: ComponentType<{ onSelfHelp: () => void }> | null;
  TrendView: ComponentType | null;
  SettingsView: ComponentType | null;
  ProfileView: ComponentType<{ config: PageConfig; onSignedOut: (erased: boolean) => void }> | null;
  SelfHelpModal: ComponentType<{ onClose: () => void }> | null;
  ToastStack: ComponentType | null;
  DayReviewModal: ComponentType | null;
  MissedHelpPrompt: ComponentType | null;
}

export const shellParts: ShellParts = {
  TodayView: null,
  TrendView: null,
  SettingsView: lazyPart(() => import('../settings/SettingsView').then((m) => m.SettingsView)),
  ProfileView: lazyPart(() => import('../settings/ProfileView').then((m) => m.ProfileView)),
  SelfHelpModal: null,
  ToastStack: null,
  DayReviewModal: null,
  MissedHelpPrompt: null,
};
