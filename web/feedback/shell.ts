import { lazyPart } from '../app/lazyPart';
import { shellParts } from '../app/shellParts';
import { DayReviewModal } from './DayReviewModal';
import { MissedHelpPrompt } from './MissedHelpPrompt';
import { ToastStack } from './ToastStack';

// The overlays the main shell lays over every tab.
shellParts.SelfHelpModal = lazyPart(() => import('./SelfHelpModal').then((m) => m.SelfHelpModal));
shellParts.ToastStack = ToastStack;
shellParts.DayReviewModal = DayReviewModal;
shellParts.MissedHelpPrompt = MissedHelpPrompt;
