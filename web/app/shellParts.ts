import type { ComponentType } from 'react';
import { ProfileView } from '../settings/ProfileView';
import { SettingsView } from '../settings/SettingsView';
import type { PageConfig } from './config';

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
  SettingsView,
  ProfileView,
  SelfHelpModal: null,
  ToastStack: null,
  DayReviewModal: null,
  MissedHelpPrompt: null,
};
