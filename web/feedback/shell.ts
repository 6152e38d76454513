import { shellParts } from '../app/shellParts';
import { DayReviewModal } from './DayReviewModal';
import { MissedHelpPrompt } from './MissedHelpPrompt';
import { SelfHelpModal } from './SelfHelpModal';
import { ToastStack } from './ToastStack';

// The overlays the main shell lays over every tab.
shellParts.SelfHelpModal = SelfHelpModal;
shellParts.ToastStack = ToastStack;
shellParts.DayReviewModal = DayReviewModal;
shellParts.MissedHelpPrompt = MissedHelpPrompt;
